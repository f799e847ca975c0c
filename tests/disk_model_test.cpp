// The disk model on small logs written out by hand, each state worked out
// here independently.
#include <gtest/gtest.h>

#include <set>

#include "tests/disk_model.h"

namespace datconv::disk {
namespace {

using States = std::set<DiskState>;

States crashStates(const std::vector<Event>& log, std::size_t point, Platform platform = Platform::posix) {
    auto v = DiskModel(log, platform).crashStatesAt(point);
    States s(v.begin(), v.end());
    EXPECT_EQ(s.size(), v.size()) << "states are listed once";
    return s;
}

std::string blocks(const std::string& pattern) {
    std::string s;
    for (char c : pattern) s += c == '0' ? std::string(512, '\0') : std::string(512, c);
    return s;
}

TEST(DiskModel, AnUnsyncedWriteMayReachTheDiskInAnyOfItsBlocks) {
    // Two old blocks; three new ones written over them, not yet synced.
    const std::vector<Event> log{Event::presentFile("f", 1, blocks("oo")), Event::writeFile(1, 0, blocks("nnn")),
                                 Event::syncFile(1)};
    // The length comes with the first new block to arrive; a block past the
    // old end that did not arrive reads as zeros.
    EXPECT_EQ(crashStates(log, 1), (States{{{"f", blocks("oo")}},
                                           {{"f", blocks("no0")}},
                                           {{"f", blocks("on0")}},
                                           {{"f", blocks("oon")}},
                                           {{"f", blocks("nn0")}},
                                           {{"f", blocks("non")}},
                                           {{"f", blocks("onn")}},
                                           {{"f", blocks("nnn")}}}));
    EXPECT_EQ(crashStates(log, 2), (States{{{"f", blocks("nnn")}}}));
}

TEST(DiskModel, ManyDirtyBlocksGiveNoneAllAndEachOneMissingOrAlone) {
    const std::vector<Event> log{Event::createFile("f", 1), Event::writeFile(1, 0, blocks("abcdefghij")),
                                 Event::syncDirectory(".")};
    States expected{{{"f", ""}}, {{"f", blocks("abcdefghij")}}};
    const std::string all = "abcdefghij";
    for (std::size_t i = 0; i < all.size(); ++i) {
        std::string missing = all;
        missing[i] = '0';
        expected.insert({{"f", blocks(missing)}});
        std::string alone(all.size(), '0');
        alone[i] = all[i];
        expected.insert({{"f", blocks(alone)}});
    }
    EXPECT_EQ(crashStates(log, 3), expected);
}

TEST(DiskModel, NameChangesBeforeADirectorySyncMayEachBeLost) {
    const std::vector<Event> log{Event::presentFile("a", 1, "A"), Event::createFile("b", 2),
                                 Event::writeFile(2, 0, "B"),     Event::syncFile(2),
                                 Event::unlinkFile("a", 1),       Event::syncDirectory(".")};
    EXPECT_EQ(crashStates(log, 0), (States{{{"a", "A"}}}));
    EXPECT_EQ(crashStates(log, 3), (States{{{"a", "A"}}, {{"a", "A"}, {"b", "B"}}}));
    EXPECT_EQ(crashStates(log, 4), (States{{{"a", "A"}}, {{"a", "A"}, {"b", "B"}}, {{"b", "B"}}, {}}));
    EXPECT_EQ(crashStates(log, 5), (States{{{"b", "B"}}}));
}

TEST(DiskModel, TwoChangesOfOneNameMayReachTheDiskInEitherOrder) {
    // x is made, then y renamed over it. The other way round, the rename is
    // undone by the create that follows it on disk.
    const std::vector<Event> log{Event::presentFile("y", 1, "Y"), Event::createFile("x", 2),
                                 Event::renameFile("y", "x", 1)};
    EXPECT_EQ(crashStates(log, 2), (States{{{"y", "Y"}}, {{"x", ""}, {"y", "Y"}}, {{"x", "Y"}}, {{"x", ""}}}));
}

TEST(DiskModel, ARenameOverANameShowsTheOldFileOrTheNewNeverNeither) {
    const std::vector<Event> log{Event::presentFile("a", 1, "old"), Event::createFile("t", 2),
                                 Event::writeFile(2, 0, "new"), Event::syncFile(2), Event::renameFile("t", "a", 2)};
    EXPECT_EQ(crashStates(log, 4),
              (States{{{"a", "old"}}, {{"a", "old"}, {"t", "new"}}, {{"a", "new"}}, {{"a", "new"}, {"t", "new"}}}));
    EXPECT_EQ(DiskModel(log).visibleAt(4), (DiskState{{"a", "new"}}));
}

TEST(DiskModel, AFileOfNoNameDoesNotShow) {
    const std::vector<Event> log{Event::createFile("t", 1), Event::writeFile(1, 0, "x"), Event::syncDirectory("."),
                                 Event::unlinkFile("t", 1), Event::syncDirectory(".")};
    EXPECT_EQ(crashStates(log, 5), (States{{}}));
}

// MOVEFILE_WRITE_THROUGH makes no rename durable: the flush of the
// directory does, on Windows as on POSIX.
TEST(DiskModel, OnWindowsARenameIsDurableOnlyOnceTheDirectoryIsFlushed) {
    const std::vector<Event> log{Event::presentFile("a", 1, "old"),
                                 Event::presentFile("c", 2, "C"),
                                 Event::createFile("t", 3),
                                 Event::writeFile(3, 0, "new"),
                                 Event::syncFile(3),
                                 Event::renameFile("t", "a", 3),
                                 Event::unlinkFile("c", 2),
                                 Event::syncDirectory(".")};
    EXPECT_EQ(crashStates(log, 4, Platform::windows), (States{{{"a", "old"}, {"c", "C"}},
                                                              {{"a", "old"}, {"c", "C"}, {"t", "new"}},
                                                              {{"a", "new"}, {"c", "C"}},
                                                              {{"a", "new"}, {"c", "C"}, {"t", "new"}}}));
    EXPECT_EQ(crashStates(log, 6, Platform::windows), (States{{{"a", "new"}}}));
}

}  // namespace
}  // namespace datconv::disk
