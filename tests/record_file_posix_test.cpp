#include "pass/record_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <tuple>

#include "pass/disk_messages.h"
#include "pass/failure_messages.h"
#include "tests/test_support.h"

namespace datconv {
namespace {

using test::readFile;
using test::TempDir;
using test::writeFile;

std::vector<std::uint8_t> bytes(const std::string& s) { return {s.begin(), s.end()}; }
std::string str(const std::vector<std::uint8_t>& b) { return {b.begin(), b.end()}; }

SystemDisk disk;

TEST(RecordFile, FileWithoutWriteBitsOpensForReadingAndRefusesWrites) {
    TempDir dir;
    writeFile(dir / "ro", "xyz");
    ::chmod((dir / "ro").c_str(), 0444);
    RecordFile f;
    ASSERT_FALSE(f.open(disk, dir / "ro", 3, FileUnit::work));
    std::vector<std::uint8_t> buf(3);
    ASSERT_FALSE(f.read(1, buf));
    EXPECT_EQ(str(buf), "xyz");
    EXPECT_TRUE(f.readOnly());
    auto r = test::endOfRun(f.write(1, bytes("abc")));
    f.closeQuietly();
    EXPECT_EQ(r.exitCode, 255);
    EXPECT_EQ(r.out, "\r\nPath/File access error in module RECFILES at address 0104:0001\r\n");
    EXPECT_EQ(readFile(dir / "ro"), "xyz");
}

TEST(RecordFile, RecordNumbersBelowOneFail) {
    TempDir dir;
    for (std::int16_t n : {0, -1}) {
        RecordFile f;
        ASSERT_FALSE(f.open(disk, dir / "f", 4, FileUnit::work));
        std::vector<std::uint8_t> buf(4);
        auto r = test::endOfRun(f.read(n, buf));
        EXPECT_EQ(r.exitCode, 255);
        EXPECT_NE(r.out.find("Bad record number in module RECFILES"), std::string::npos) << r.out;
    }
}

TEST(RecordFile, OpeningADirectoryFails) {
    TempDir dir;
    RecordFile f;
    auto r = test::endOfRun(f.open(disk, dir.path(), 4, FileUnit::work));
    EXPECT_EQ(r.exitCode, 255);
    EXPECT_NE(r.out.find("Path/File access error"), std::string::npos) << r.out;
}

TEST(FileOperations, CreateWorkFileReplacesFilesAndLinksWithoutFollowing) {
    TempDir dir;
    writeFile(dir / "work", std::string(5000, 'x'));
    EXPECT_FALSE(disk.close(createWorkFile(disk, dir / "work").value));
    EXPECT_EQ(readFile(dir / "work"), "");
    writeFile(dir / "victim", "keep me");
    ASSERT_EQ(::symlink((dir / "victim").c_str(), (dir / "link").c_str()), 0);
    EXPECT_FALSE(disk.close(createWorkFile(disk, dir / "link").value));
    struct stat st {};
    ASSERT_EQ(::lstat((dir / "link").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(readFile(dir / "victim"), "keep me");
}

TEST(FileOperations, FailuresAndTheirMessages) {
    TempDir dir;
    writeFile(dir / "a", "a");
    writeFile(dir / "b", "b");
    writeFile(dir / "ro", "r");
    ::chmod((dir / "ro").c_str(), 0444);
    struct Case {
        const char* name;
        std::function<std::optional<Failure>()> body;
        const char* message;
    } cases[] = {
        {"remove missing", [&] { return removeFile(disk, dir / "missing"); }, "File not found"},
        {"remove in missing dir", [&] { return removeFile(disk, dir / "nodir/x"); }, "File not found"},
        {"remove read-only", [&] { return removeFile(disk, dir / "ro"); }, "Path/File access error"},
        {"create in missing dir", [&] { return createWorkFile(disk, dir / "nodir/x").failure; }, "Path not found"},
        {"open in missing dir", [&] { return RecordFile().open(disk, dir / "nodir/x", 1, FileUnit::data); },
         "Path not found"},
    };
    for (const Case& c : cases) {
        auto r = test::endOfRun(c.body());
        EXPECT_EQ(r.exitCode, 255) << c.name;
        EXPECT_EQ(r.out.substr(0, 2 + std::string(c.message).size() + 4), "\r\n" + std::string(c.message) + " in ")
            << c.name << ": " << r.out;
    }
    EXPECT_EQ(readFile(dir / "a"), "a");
    EXPECT_EQ(readFile(dir / "b"), "b");
    EXPECT_EQ(readFile(dir / "ro"), "r");
    for (auto [from, to, message] : {std::tuple{"missing", "c", "File not found"}, {"a", "nodir/a", "Path not found"}})
        EXPECT_EQ(failureMessage(DiskOp::rename, disk.replace(dir / from, dir / to).cause), message) << from;
    EXPECT_FALSE(disk.replace(dir / "a", dir / "b"));
    EXPECT_EQ(readFile(dir / "b"), "a");
}

// The rows no other table has (the errno table's home is
// disk_errors_posix_test.cpp).
TEST(FailureMessages, ErrnoMapsByMeaningAndOperation) {
    struct Case {
        DiskOp op;
        int err;
        std::string_view message;
    } cases[] = {
        {DiskOp::open, EROFS, msg::permissionDenied},
        {DiskOp::write, EDQUOT, msg::diskFull},
        {DiskOp::read, EINVAL, msg::deviceIoError},
    };
    for (const Case& c : cases)
        EXPECT_EQ(failureMessage(c.op, causeOf(c.op, c.err)), c.message)
            << static_cast<int>(c.op) << " errno " << c.err;
}

// The report's text and addresses: record_file_portable_test. Here, how
// the program ends with it.
TEST(FailRun, ReportsOnStandardOutputAndErrorAndEnds255) {
    auto r = test::runInChild([] { test::exitAsProgram(Failure{"Overflow", {"CONVPASS", 4, 0xFFFF}, {}}); });
    EXPECT_EQ(r.exitCode, 255);  // standard input is not a terminal: no wait
    EXPECT_EQ(r.out, "\r\nOverflow in module CONVPASS at address 0004:FFFF\r\n");
    EXPECT_EQ(r.err, "datconv: Overflow\n");  // no detail: the message itself
}

}  // namespace
}  // namespace datconv
