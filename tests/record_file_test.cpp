#include "conversion/record_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>

#include "conversion/fail_run.h"
#include "conversion/failure_messages.h"
#include "tests/test_support.h"

namespace datconv {
namespace {

using test::readFile;
using test::TempDir;
using test::writeFile;

std::vector<std::uint8_t> bytes(const std::string& s) { return {s.begin(), s.end()}; }
std::string str(const std::vector<std::uint8_t>& b) { return {b.begin(), b.end()}; }

TEST(RecordFile, ReadsPastTheEndAsZerosWithoutChangingTheFile) {
    TempDir dir;
    writeFile(dir / "f", "abcdefg");  // two records of 4, the second partial
    RecordFile f;
    f.open(dir / "f", 4);
    std::vector<std::uint8_t> buf(4, 0xEE);
    f.read(1, buf);
    EXPECT_EQ(str(buf), "abcd");
    f.read(2, buf);
    EXPECT_EQ(str(buf), std::string("efg\0", 4));
    f.read(5, buf);
    EXPECT_EQ(str(buf), std::string(4, '\0'));
    f.read(1, buf);  // backwards again
    EXPECT_EQ(str(buf), "abcd");
    f.close();
    EXPECT_EQ(readFile(dir / "f"), "abcdefg");
}

// view gives what read gives, without a copy; writeInPlace stores what it
// is given to build, in order with write.
TEST(RecordFile, ViewsAndRecordsBuiltInPlace) {
    TempDir dir;
    writeFile(dir / "f", "abcdefg");
    RecordFile f;
    f.open(dir / "f", 4);
    auto viewed = [&](std::int16_t n) {
        auto v = f.view(n);
        return std::string(v.begin(), v.end());
    };
    EXPECT_EQ(viewed(2), std::string("efg\0", 4));
    EXPECT_EQ(viewed(1), "abcd");
    EXPECT_EQ(viewed(9), std::string(4, '\0'));
    EXPECT_EQ(viewed(2), std::string("efg\0", 4));
    f.writeInPlace(3, [](std::span<std::uint8_t> r) {
        ASSERT_EQ(r.size(), 4u);
        std::copy_n("wxyz", 4, r.begin());
    });
    f.write(4, bytes("1234"));
    f.writeInPlace(2, [](std::span<std::uint8_t> r) { std::copy_n("EFGH", 4, r.begin()); });
    EXPECT_EQ(viewed(3), "wxyz");
    f.close();
    EXPECT_EQ(readFile(dir / "f"), "abcdEFGHwxyz1234");
}

TEST(RecordFile, MissingFileIsCreatedEmptyAndGrowsByRecords) {
    TempDir dir;
    RecordFile f;
    f.open(dir / "new", 3);
    EXPECT_TRUE(f.created());
    EXPECT_EQ(f.length(), 0);
    std::vector<std::uint8_t> buf(3, 0xEE);
    f.read(1, buf);
    EXPECT_EQ(str(buf), std::string(3, '\0'));
    f.write(1, bytes("aaa"));
    f.write(2, bytes("bbb"));
    f.write(3, bytes("ccc"));
    EXPECT_EQ(f.length(), 9);
    f.write(2, bytes("BBB"));  // out of order: held-back writes must not be lost or reordered
    f.write(5, bytes("eee"));
    f.read(3, buf);
    EXPECT_EQ(str(buf), "ccc");
    f.close();
    EXPECT_EQ(readFile(dir / "new"), std::string("aaaBBBccc\0\0\0eee", 15));
}

// More than one read window and one batch of writes.
TEST(RecordFile, ManyRecordsRoundTripAcrossBufferBoundaries) {
    TempDir dir;
    const std::uint16_t L = 1743;
    const int records = 1500;
    auto byteOf = [](int n, std::size_t i) { return static_cast<std::uint8_t>(n * 31 + i * 7); };
    RecordFile f;
    f.open(dir / "big", L);
    std::vector<std::uint8_t> buf(L);
    for (int n = 1; n <= records; ++n) {
        for (std::size_t i = 0; i < L; ++i) buf[i] = byteOf(n, i);
        f.write(static_cast<std::int16_t>(n), buf);
    }
    f.close();
    const std::string file = readFile(dir / "big");
    ASSERT_EQ(file.size(), std::size_t{records} * L);
    for (std::size_t b = 0; b < file.size(); ++b)
        ASSERT_EQ(static_cast<std::uint8_t>(file[b]), byteOf(static_cast<int>(b / L) + 1, b % L)) << "byte " << b;
    f.open(dir / "big", L);
    EXPECT_EQ(f.length(), records * L);
    for (int n = 1; n <= records + 1; ++n) {
        f.read(static_cast<std::int16_t>(n), buf);
        for (std::size_t i = 0; i < L; ++i)
            ASSERT_EQ(buf[i], n <= records ? byteOf(n, i) : 0) << "record " << n << " byte " << i;
    }
}

TEST(RecordFile, FileWithoutWriteBitsOpensForReadingAndRefusesWrites) {
    TempDir dir;
    writeFile(dir / "ro", "xyz");
    ::chmod((dir / "ro").c_str(), 0444);
    auto r = test::runInChild([&] {
        RecordFile f;
        f.open(dir / "ro", 3);
        std::vector<std::uint8_t> buf(3);
        f.read(1, buf);
        if (str(buf) != "xyz" || !f.readOnly()) ::_exit(1);
        f.write(1, bytes("abc"));
    });
    EXPECT_EQ(r.exitCode, 255);
    EXPECT_EQ(r.out, "\r\nPath/File access error in module RECFILES at address 0104:0001\r\n");
    EXPECT_EQ(readFile(dir / "ro"), "xyz");
}

TEST(RecordFile, RecordNumbersBelowOneFail) {
    TempDir dir;
    for (std::int16_t n : {0, -1}) {
        auto r = test::runInChild([&] {
            RecordFile f;
            f.open(dir / "f", 4);
            std::vector<std::uint8_t> buf(4);
            f.read(n, buf);
        });
        EXPECT_EQ(r.exitCode, 255);
        EXPECT_NE(r.out.find("Bad record number in module RECFILES"), std::string::npos) << r.out;
    }
}

TEST(RecordFile, OpeningADirectoryFails) {
    TempDir dir;
    auto r = test::runInChild([&] {
        RecordFile f;
        f.open(dir.path(), 4);
    });
    EXPECT_EQ(r.exitCode, 255);
    EXPECT_NE(r.out.find("Path/File access error"), std::string::npos) << r.out;
}

TEST(FileOperations, CreateEmptyReplacesFilesAndLinksWithoutFollowing) {
    TempDir dir;
    writeFile(dir / "work", std::string(5000, 'x'));
    createEmpty(dir / "work");
    EXPECT_EQ(readFile(dir / "work"), "");
    writeFile(dir / "victim", "keep me");
    ASSERT_EQ(::symlink((dir / "victim").c_str(), (dir / "link").c_str()), 0);
    createEmpty(dir / "link");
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
        std::function<void()> body;
        const char* message;
    } cases[] = {
        {"remove missing", [&] { removeFile(dir / "missing"); }, "File not found"},
        {"remove in missing dir", [&] { removeFile(dir / "nodir/x"); }, "File not found"},
        {"remove read-only", [&] { removeFile(dir / "ro"); }, "Path/File access error"},
        {"rename missing", [&] { renameFile(dir / "missing", dir / "c"); }, "File not found"},
        {"rename onto existing", [&] { renameFile(dir / "a", dir / "b"); }, "File already exists"},
        {"rename into missing dir", [&] { renameFile(dir / "a", dir / "nodir/a"); }, "Path not found"},
        {"create in missing dir", [&] { createEmpty(dir / "nodir/x"); }, "Path not found"},
        {"open in missing dir", [&] { RecordFile f; f.open(dir / "nodir/x", 1); }, "Path not found"},
    };
    for (const Case& c : cases) {
        auto r = test::runInChild(c.body);
        EXPECT_EQ(r.exitCode, 255) << c.name;
        EXPECT_EQ(r.out.substr(0, 2 + std::string(c.message).size() + 4), "\r\n" + std::string(c.message) + " in ")
            << c.name << ": " << r.out;
    }
    EXPECT_EQ(readFile(dir / "a"), "a");
    EXPECT_EQ(readFile(dir / "b"), "b");
    EXPECT_EQ(readFile(dir / "ro"), "r");
    renameFile(dir / "a", dir / "b", /*replaceExisting=*/true);
    EXPECT_EQ(readFile(dir / "b"), "a");
}

TEST(FailureMessages, ErrnoMapsByMeaningAndOperation) {
    struct Case {
        FileOp op;
        int err;
        std::string_view message;
    } cases[] = {
        {FileOp::write, ENOSPC, msg::diskFull},          {FileOp::create, ENOSPC, msg::tooManyFiles},
        {FileOp::open, EACCES, msg::accessError},        {FileOp::open, EROFS, msg::permissionDenied},
        {FileOp::write, EROFS, msg::permissionDenied},   {FileOp::open, ENOENT, msg::pathNotFound},
        {FileOp::remove, ENOENT, msg::fileNotFound},     {FileOp::rename, ENOENT, msg::fileNotFound},
        {FileOp::open, ENOTDIR, msg::pathNotFound},      {FileOp::rename, EXDEV, msg::renameAcrossDisks},
        {FileOp::rename, EINVAL, msg::illegalFunctionCall}, {FileOp::rename, ENOTEMPTY, msg::fileAlreadyExists},
        {FileOp::open, EMFILE, msg::tooManyFiles},       {FileOp::open, ENFILE, msg::tooManyFiles},
        {FileOp::write, EIO, msg::deviceFault},          {FileOp::read, EIO, msg::deviceIoError},
        {FileOp::open, ENOMEDIUM, msg::diskNotReady},    {FileOp::open, ENXIO, msg::deviceUnavailable},
        {FileOp::read, EMEDIUMTYPE, msg::diskMediaError}, {FileOp::open, ETXTBSY, msg::permissionDenied},
        {FileOp::open, EISDIR, msg::accessError},        {FileOp::write, EDQUOT, msg::diskFull},
        {FileOp::read, EINVAL, msg::deviceIoError},
    };
    for (const Case& c : cases)
        EXPECT_EQ(failureMessage(c.op, c.err), c.message) << static_cast<int>(c.op) << " errno " << c.err;
}

TEST(FailureReport, ExactText) {
    EXPECT_EQ(failureReport("Disk full", {"RECFILES", 0x0104, 0x002A}),
              "\r\nDisk full in module RECFILES at address 0104:002A\r\n");
    auto r = test::runInChild([] { failRun("Overflow", {"CONVPASS", 4, 0xFFFF}); });
    EXPECT_EQ(r.exitCode, 255);  // standard input is not a terminal: no wait
    EXPECT_EQ(r.out, "\r\nOverflow in module CONVPASS at address 0004:FFFF\r\n");
}

}  // namespace
}  // namespace datconv
