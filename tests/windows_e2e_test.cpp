// datconv.exe end to end on real directories: the files it leaves, its exit
// status and its report, with standard output redirected to a file.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/disk.h"
#include "tests/data_set.h"
#include "tests/test_support.h"

namespace datconv {
namespace {

namespace fs = std::filesystem;
using test::DataSet;
using test::TempDir;

// The program beside this test program (CTest runs it in that folder).
std::string program() { return (fs::current_path() / DATCONV_BINARY).string(); }

std::string report(const std::string& line) { return "\r\n" + line + "\r\n"; }

bool endsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

std::vector<std::string> names(const std::string& dir) {
    std::vector<std::string> found;
    for (const auto& e : fs::directory_iterator(dir)) found.push_back(e.path().filename().string());
    std::sort(found.begin(), found.end());
    return found;
}

TEST(WindowsRun, ConvertsAsTheLiteralModelSays) {
    const DataSet data = DataSet::sample(300);
    TempDir dir;
    data.place(dir.path());
    auto r = test::run(program(), {dir.path()}, fs::current_path().string());
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(data.stateOf(dir.path()), DataSet::State::converted) << toString(data.stateOf(dir.path()));
    EXPECT_EQ(names(dir.path()), std::vector<std::string>{"data.dat"});
}

TEST(WindowsRun, AReadOnlyAttributeStopsBeforeAnythingIsReplaced) {
    const DataSet data = DataSet::sample(3);
    TempDir dir;
    data.place(dir.path());
    // The read-only attribute, as DOS's ATTRIB +R set it.
    fs::permissions(dir / "data.dat", fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    auto r = test::run(program(), {}, dir.path());
    EXPECT_EQ(r.exitCode, 255);
    EXPECT_TRUE(endsWith(r.out, report("Path/File access error in module CONVPASS at address 0007:0000"))) << r.out;
    EXPECT_EQ(r.err, "datconv: data.dat: cannot replace: the file is read-only\n");
    EXPECT_EQ(data.stateOf(dir.path()), DataSet::State::oldIntact);
    fs::permissions(dir / "data.dat", fs::perms::owner_write, fs::perm_options::add);
}

TEST(WindowsRun, AMissingDirectoryIsPathNotFound) {
    TempDir dir;
    auto r = test::run(program(), {dir / "nowhere"}, dir.path());
    EXPECT_EQ(r.exitCode, 255);
    EXPECT_EQ(r.out, report("Path not found in module CONVPASS at address 0008:0000"));
    EXPECT_TRUE(r.err.starts_with("datconv: " + (dir / "nowhere") + ": cannot enter the directory: ")) << r.err;
    EXPECT_TRUE(names(dir.path()).empty());
}

// A first run holds the directory's lock (taken here just as a run takes
// it): a second run is refused and changes nothing.
TEST(WindowsRun, ASecondRunIsRefusedWhileTheFirstHoldsTheDirectory) {
    const DataSet data = DataSet::sample(3);
    TempDir dir;
    data.place(dir.path());
    SystemDisk disk;
    auto first = disk.lockDirectory(dir.path());
    ASSERT_TRUE(first.ok()) << disk.errorText(first.error);
    auto r = test::run(program(), {}, dir.path());
    EXPECT_EQ(r.exitCode, 255);
    EXPECT_EQ(r.out, report("Permission denied in module CONVPASS at address 0001:0000"));
    EXPECT_EQ(r.err, "datconv: .: another run of datconv is converting in this directory\n");
    EXPECT_EQ(data.stateOf(dir.path()), DataSet::State::oldIntact);
    EXPECT_EQ(names(dir.path()), (std::vector<std::string>{"comm.dat", "data.dat"}));
    ASSERT_FALSE(disk.close(first.value));
    // Given back, the directory converts.
    r = test::run(program(), {}, dir.path());
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(data.stateOf(dir.path()), DataSet::State::converted);
}

TEST(WindowsRun, NeitherFilePresentIsFileNotFound) {
    TempDir dir;
    auto r = test::run(program(), {}, dir.path());
    EXPECT_EQ(r.exitCode, 255);
    EXPECT_EQ(r.out, report("File not found in module CONVPASS at address 0002:0000"));
    EXPECT_EQ(r.err, "datconv: neither data.dat nor comm.dat is in this directory\n");
    EXPECT_TRUE(names(dir.path()).empty());
}

}  // namespace
}  // namespace datconv
