// The file seam's promises, the same on every platform: these tests run
// natively on Linux and as a Windows program under Wine.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "pass/disk_messages.h"
#include "platform/disk.h"

namespace datconv {
namespace {

namespace fs = std::filesystem;

class DiskTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::random_device random;
        for (;;) {
            dir_ = fs::temp_directory_path() / ("datconv-disk-" + std::to_string(random()));
            if (fs::create_directory(dir_)) break;
        }
    }
    void TearDown() override {
        std::error_code ignored;
        for (const auto& entry : fs::recursive_directory_iterator(dir_, ignored))
            fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ignored);
        fs::remove_all(dir_, ignored);
    }

    std::string path(const std::string& name) const { return (dir_ / name).string(); }
    std::string dir() const { return dir_.string(); }

    void put(const std::string& name, const std::string& bytes) const {
        std::ofstream out(dir_ / name, std::ios::binary | std::ios::trunc);
        out << bytes;
        ASSERT_TRUE(out.good());
    }
    std::string contents(const std::string& name) const {
        std::ifstream in(dir_ / name, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    bool exists(const std::string& name) const { return fs::exists(fs::symlink_status(dir_ / name)); }
    // No write permission for anyone: the read-only attribute on Windows.
    void makeReadOnly(const std::string& name) const {
        fs::permissions(dir_ / name, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                        fs::perm_options::remove);
    }

    // Writes all of bytes at offset, as a caller must (a transfer may be short).
    void writeAll(FileHandle file, const std::string& bytes, std::int64_t offset) {
        std::size_t done = 0;
        while (done < bytes.size()) {
            auto w =
                disk_.writeAt(file, bytes.data() + done, bytes.size() - done, offset + static_cast<std::int64_t>(done));
            ASSERT_TRUE(w.ok());
            ASSERT_GT(w.value, 0u);
            done += w.value;
        }
    }

    SystemDisk disk_;
    fs::path dir_;
};

TEST_F(DiskTest, WorkFileReplacesAnOldReadOnlyFileWithAnEmptyWritableOne) {
    put("data.tmp", std::string(5000, 'x'));
    makeReadOnly("data.tmp");
    auto work = disk_.createWorkFile(path("data.tmp"));
    ASSERT_TRUE(work.ok()) << static_cast<int>(work.error.cause);
    auto length = disk_.length(work.value);
    ASSERT_TRUE(length.ok());
    EXPECT_EQ(length.value, 0);
    writeAll(work.value, "new", 0);
    ASSERT_FALSE(disk_.close(work.value));
    EXPECT_EQ(contents("data.tmp"), "new");
    auto status = disk_.status(path("data.tmp"));
    ASSERT_TRUE(status.ok());
    EXPECT_EQ(status.value.kind, FileStatus::file);
    EXPECT_FALSE(status.value.readOnly);
}

TEST_F(DiskTest, WorkFileReplacesASymbolicLinkWithoutFollowingIt) {
#ifdef _WIN32
    GTEST_SKIP() << "symbolic links need a privilege on Windows";
#else
    put("victim", "keep me");
    fs::create_symlink(dir_ / "victim", dir_ / "data.tmp");
    auto work = disk_.createWorkFile(path("data.tmp"));
    ASSERT_TRUE(work.ok());
    writeAll(work.value, "new", 0);
    ASSERT_FALSE(disk_.close(work.value));
    EXPECT_EQ(contents("victim"), "keep me");
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir_ / "data.tmp")));
    EXPECT_EQ(contents("data.tmp"), "new");
#endif
}

TEST_F(DiskTest, RecordFileIsCreatedWhenMissingAndOpenedAsItIsWhenPresent) {
    auto missing = disk_.openRecordFile(path("comm.dat"), Follow::links);
    ASSERT_TRUE(missing.ok());
    EXPECT_TRUE(missing.value.created);
    EXPECT_FALSE(missing.value.readOnly);
    ASSERT_FALSE(disk_.close(missing.value.handle));
    EXPECT_EQ(fs::file_size(dir_ / "comm.dat"), 0u);

    put("data.dat", "abc");
    auto present = disk_.openRecordFile(path("data.dat"), Follow::noLinks);
    ASSERT_TRUE(present.ok());
    EXPECT_FALSE(present.value.created);
    auto length = disk_.length(present.value.handle);
    ASSERT_TRUE(length.ok());
    EXPECT_EQ(length.value, 3);
    ASSERT_FALSE(disk_.close(present.value.handle));
    EXPECT_EQ(contents("data.dat"), "abc");
}

TEST_F(DiskTest, ReadsAndWritesAtOffsetsAndReadsShortAtTheEnd) {
    auto file = disk_.openRecordFile(path("data.dat"), Follow::links);
    ASSERT_TRUE(file.ok());
    const FileHandle h = file.value.handle;
    writeAll(h, "0123456789", 0);
    writeAll(h, "HELLO", 20);  // leaves a hole of 10 zero bytes
    writeAll(h, "ab", 3);  // overwrites in the middle
    std::string expected = std::string("012ab56789") + std::string(10, '\0') + "HELLO";
    auto length = disk_.length(h);
    ASSERT_TRUE(length.ok());
    EXPECT_EQ(length.value, 25);

    struct Case {
        std::int64_t offset;
        std::size_t count;
        std::size_t expectCount;
    };
    for (const Case& c :
         {Case{0, 25, 25}, Case{2, 4, 4}, Case{8, 4, 4}, Case{22, 100, 3}, Case{25, 10, 0}, Case{1000, 10, 0}}) {
        std::vector<char> buffer(c.count, '?');
        auto r = disk_.readAt(h, buffer.data(), c.count, c.offset);
        ASSERT_TRUE(r.ok()) << c.offset;
        // A read may be short before the end too; these are small enough not to be.
        ASSERT_EQ(r.value, c.expectCount) << c.offset;
        EXPECT_EQ(std::string(buffer.data(), r.value),
                  expected.substr(static_cast<std::size_t>(std::min<std::int64_t>(c.offset, 25)), r.value))
            << c.offset;
    }
    EXPECT_FALSE(disk_.sync(h));
    ASSERT_FALSE(disk_.close(h));
    EXPECT_EQ(contents("data.dat"), expected);
}

TEST_F(DiskTest, ReadOnlyFileOpensForReadingOnlyAndSaysSo) {
    put("data.dat", "old records");
    makeReadOnly("data.dat");
    auto file = disk_.openRecordFile(path("data.dat"), Follow::links);
    ASSERT_TRUE(file.ok());
    EXPECT_TRUE(file.value.readOnly);
    EXPECT_FALSE(file.value.created);
    EXPECT_EQ(file.value.writeRefusal.cause, DiskCause::accessDenied);
    EXPECT_EQ(failureMessage(DiskOp::write, file.value.writeRefusal.cause), "Path/File access error");

    char buffer[3];
    auto r = disk_.readAt(file.value.handle, buffer, sizeof buffer, 4);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(std::string(buffer, r.value), "rec");
    // Even for root (and Wine), who could have opened it for writing.
    auto w = disk_.writeAt(file.value.handle, "XX", 2, 0);
    EXPECT_FALSE(w.ok());
    ASSERT_FALSE(disk_.close(file.value.handle));
    EXPECT_EQ(contents("data.dat"), "old records");

    auto status = disk_.status(path("data.dat"));
    ASSERT_TRUE(status.ok());
    EXPECT_TRUE(status.value.readOnly);
}

TEST_F(DiskTest, ReplacementTakesTheNameInOneStep) {
    put("data.tmp", "new");
    put("data.dat", "old");
    EXPECT_FALSE(disk_.replace(path("data.tmp"), path("data.dat")));
    EXPECT_EQ(contents("data.dat"), "new");
    EXPECT_FALSE(exists("data.tmp"));
}

TEST_F(DiskTest, ReplacementRefusalsLeaveBothNamesAlone) {
    put("data.tmp", "new");
    put("data.dat", "old");
    makeReadOnly("data.dat");
    struct Case {
        std::string from, to;
        DiskCause cause;
        const char* message;
    };
    for (const Case& c :
         {Case{path("nothing.tmp"), path("data.dat"), DiskCause::fileNotFound, "File not found"},
          Case{path("data.tmp"), path("no-such-dir/data.dat"), DiskCause::pathNotFound, "Path not found"},
          Case{path("data.tmp"), path("data.dat"), DiskCause::accessDenied, "Path/File access error"}}) {
        DiskError e = disk_.replace(c.from, c.to);
        EXPECT_EQ(e.cause, c.cause) << c.from << " -> " << c.to;
        EXPECT_EQ(failureMessage(DiskOp::rename, e.cause), c.message);
    }
    EXPECT_EQ(contents("data.tmp"), "new");
    EXPECT_EQ(contents("data.dat"), "old");
}

TEST_F(DiskTest, RemoveDeletesButRefusesAReadOnlyFile) {
    put("comm.dat", "c");
    EXPECT_FALSE(disk_.remove(path("comm.dat")));
    EXPECT_FALSE(exists("comm.dat"));

    put("data.dat", "d");
    makeReadOnly("data.dat");
    EXPECT_EQ(disk_.remove(path("data.dat")).cause, DiskCause::accessDenied);
    EXPECT_EQ(contents("data.dat"), "d");

    // Missing, or in a missing directory: both "File not found" to DOS.
    EXPECT_EQ(disk_.remove(path("comm.dat")).cause, DiskCause::fileNotFound);
    EXPECT_EQ(disk_.remove(path("no-such-dir/comm.dat")).cause, DiskCause::fileNotFound);
}

TEST_F(DiskTest, SecondLockOnADirectoryIsRefusedAsPermissionDenied) {
    auto first = disk_.lockDirectory(dir());
    ASSERT_TRUE(first.ok());
    DiskError second = disk_.lockDirectory(dir()).error;
    EXPECT_EQ(second.cause, DiskCause::sharingViolation);
    EXPECT_EQ(failureMessage(DiskOp::lock, second.cause), "Permission denied");
    // The lock stops only another run: the directory is still listed, and
    // its files made, opened and replaced.
    put("data.dat", "d");
    auto found = disk_.findNames(dir(), {"data.dat"});
    ASSERT_TRUE(found.ok());
    EXPECT_EQ(found.value, std::vector<std::vector<std::string>>{{"data.dat"}});
    auto work = disk_.createWorkFile(path("data.tmp"));
    ASSERT_TRUE(work.ok());
    ASSERT_FALSE(disk_.close(work.value));
    EXPECT_FALSE(disk_.replace(path("data.tmp"), path("data.dat")));
    EXPECT_FALSE(disk_.syncDirectory(dir()));
    // Closing the handle gives the lock back.
    ASSERT_FALSE(disk_.close(first.value));
    auto again = disk_.lockDirectory(dir());
    ASSERT_TRUE(again.ok());
    EXPECT_FALSE(disk_.close(again.value));
}

TEST_F(DiskTest, FindsANameUnderAnyLetterCaseSpeltAsOnDisk) {
    put("DATA.DAT", "d");
    put("data.dat.bak", "b");
    put("xdata.dat", "x");
    put("Comm.dat", "c");
    auto found = disk_.findNames(dir(), {"data.dat"});
    ASSERT_TRUE(found.ok());
    EXPECT_EQ(found.value, std::vector<std::vector<std::string>>{{"DATA.DAT"}});
    auto none = disk_.findNames(dir(), {"data.tmp"});
    ASSERT_TRUE(none.ok());
    EXPECT_EQ(none.value, std::vector<std::vector<std::string>>(1));
    // Several names in one listing, each answered in its place, a name asked
    // twice twice; none asked, none answered.
    auto each = disk_.findNames(dir(), {"data.tmp", "COMM.DAT", "data.dat", "comm.dat"});
    ASSERT_TRUE(each.ok());
    EXPECT_EQ(each.value, (std::vector<std::vector<std::string>>{{}, {"Comm.dat"}, {"DATA.DAT"}, {"Comm.dat"}}));
    auto nothing = disk_.findNames(dir(), {});
    ASSERT_TRUE(nothing.ok());
    EXPECT_TRUE(nothing.value.empty());
#ifndef _WIN32
    // A case-sensitive file system may hold two spellings of one DOS name.
    put("Data.Dat", "e");
    auto both = disk_.findNames(dir(), {"comm.dat", "DATA.dat"});
    ASSERT_TRUE(both.ok());
    ASSERT_EQ(both.value.size(), 2u);
    std::sort(both.value[1].begin(), both.value[1].end());
    EXPECT_EQ(both.value, (std::vector<std::vector<std::string>>{{"Comm.dat"}, {"DATA.DAT", "Data.Dat"}}));
#endif
}

TEST_F(DiskTest, StatusTellsAbsentFilesOthersAndIdentity) {
    auto absent = disk_.status(path("data.tmp"));
    ASSERT_TRUE(absent.ok());
    EXPECT_EQ(absent.value.kind, FileStatus::absent);
    auto inMissingDir = disk_.status(path("no-such-dir/data.tmp"));
    ASSERT_TRUE(inMissingDir.ok());
    EXPECT_EQ(inMissingDir.value.kind, FileStatus::absent);
    fs::create_directory(dir_ / "sub");
    auto directory = disk_.status(path("sub"));
    ASSERT_TRUE(directory.ok());
    EXPECT_EQ(directory.value.kind, FileStatus::other);

    // The work file is told from another file put in its place.
    auto work = disk_.createWorkFile(path("data.tmp"));
    ASSERT_TRUE(work.ok());
    auto mine = disk_.status(work.value);
    ASSERT_TRUE(mine.ok());
    auto byName = disk_.status(path("data.tmp"));
    ASSERT_TRUE(byName.ok());
    EXPECT_EQ(byName.value.kind, FileStatus::file);
    EXPECT_EQ(byName.value.identity, mine.value.identity);
    ASSERT_FALSE(disk_.close(work.value));
    put("intruder", "i");
    ASSERT_FALSE(disk_.replace(path("intruder"), path("data.tmp")));
    auto replaced = disk_.status(path("data.tmp"));
    ASSERT_TRUE(replaced.ok());
    EXPECT_NE(replaced.value.identity, mine.value.identity);
}

TEST_F(DiskTest, ReplacementFileKeepsTheOldFilesPermissions) {
    put("data.dat", "old");
    makeReadOnly("data.dat");
    auto old = disk_.status(path("data.dat"));
    ASSERT_TRUE(old.ok());
    auto work = disk_.createWorkFile(path("data.tmp"));
    ASSERT_TRUE(work.ok());
    auto fresh = disk_.status(work.value);
    ASSERT_TRUE(fresh.ok());
    EXPECT_FALSE(fresh.value.readOnly);
    ASSERT_FALSE(disk_.keepPermissions(work.value, old.value.permissions));
    // The handle opened before still writes.
    writeAll(work.value, "new", 0);
    ASSERT_FALSE(disk_.close(work.value));
    auto kept = disk_.status(path("data.tmp"));
    ASSERT_TRUE(kept.ok());
    EXPECT_TRUE(kept.value.readOnly);
    EXPECT_EQ(kept.value.permissions, old.value.permissions);
    EXPECT_EQ(contents("data.tmp"), "new");
}

TEST_F(DiskTest, MissingDirectoryIsPathNotFoundForEveryOperationOnIt) {
    const std::string missing = path("no-such-dir");
    auto open = disk_.openRecordFile(missing + "/data.dat", Follow::links);
    EXPECT_EQ(open.error.cause, DiskCause::pathNotFound);
    auto create = disk_.createWorkFile(missing + "/data.tmp");
    EXPECT_EQ(create.error.cause, DiskCause::pathNotFound);
    EXPECT_EQ(disk_.lockDirectory(missing).error.cause, DiskCause::pathNotFound);
    EXPECT_EQ(disk_.enterDirectory(missing).cause, DiskCause::pathNotFound);
    EXPECT_EQ(disk_.syncDirectory(missing).cause, DiskCause::pathNotFound);
    auto find = disk_.findNames(missing, {"data.dat", "comm.dat"});
    EXPECT_EQ(find.error.cause, DiskCause::pathNotFound);
    EXPECT_EQ(failureMessage(DiskOp::open, open.error.cause), "Path not found");
    EXPECT_FALSE(exists("no-such-dir"));
}

TEST_F(DiskTest, DirectoryOrDeviceIsNoRecordFile) {
    fs::create_directory(dir_ / "data.dat");
    auto file = disk_.openRecordFile(path("data.dat"), Follow::links);
    EXPECT_EQ(file.error.cause, DiskCause::accessDenied);
}

TEST_F(DiskTest, ErrorTextIsTheSystemsOwnOnOneLine) {
    auto open = disk_.openRecordFile(path("no-such-dir/data.dat"), Follow::links);
    ASSERT_FALSE(open.ok());
    std::string text = disk_.errorText(open.error);
#ifdef _WIN32
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << text;
    EXPECT_NE(text.back(), '.') << text;
#else
    EXPECT_EQ(text, "No such file or directory");
#endif
    EXPECT_EQ(disk_.errorText(DiskError{DiskCause::accessDenied, 0}), "");
}

}  // namespace
}  // namespace datconv
