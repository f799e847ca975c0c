// The program end to end in a scratch directory.
#include "conversion/conversion_pass.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/literal_model.h"
#include "tests/test_support.h"
#include "tests/data_set.h"

namespace datconv {
namespace {

using test::exists;
using test::readFile;
using test::TempDir;
using test::writeFile;

test::RunResult runDatconv(const TempDir& dir, const std::vector<std::string>& args = {}) {
    return test::run(DATCONV_BINARY, args, dir.path());
}

using Sample = test::DataSet;
Sample sample(int records) { return Sample::sample(records); }
void place(const TempDir& dir, const Sample& s) { s.place(dir.path()); }
std::string report(const std::string& message, const std::string& where) {
    return "\r\n" + message + " in module " + where + "\r\n";
}
// Standard output is not a terminal here, so the status lines go there.
std::string statusLines(int count) {
    std::string lines;
    for (int n = 1; n <= count; ++n)
        lines += "Converting Record  " + std::to_string(n) + "  of  " + std::to_string(count) + " \r\n";
    return lines;
}

TEST(RecordCount, RoundsToNearestWithTiesToEven) {
    struct Case {
        std::int64_t length, count;
    } cases[] = {{0, 0},          {400, 0},        {401, 0},        {402, 1},        {802, 1},
                 {802 * 2 + 401, 2}, {802 * 3 + 401, 4}, {802 * 3 + 402, 4}, {802 * 3 + 400, 3},
                 {802 * 5 + 600, 6}, {26'279'535, 32768}};
    for (const Case& c : cases) EXPECT_EQ(recordCountFor(c.length), c.count) << c.length;
}

TEST(ConversionPass, ConvertsAndReplacesTheOldFiles) {
    TempDir dir;
    Sample s = sample(3);
    place(dir, s);
    ::chmod((dir / "data.dat").c_str(), 0640);
    auto r = runDatconv(dir);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, statusLines(3) + "Conversion Complete\r\n\a");
    std::string converted = readFile(dir / "data.dat");
    EXPECT_EQ(converted.size(), 5229u);
    EXPECT_EQ(converted, model::convert(s.data, s.comm));
    EXPECT_FALSE(exists(dir / "comm.dat"));
    EXPECT_FALSE(exists(dir / "data.tmp"));
    struct stat st {};
    ::stat((dir / "data.dat").c_str(), &st);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST(ConversionPass, OddLengthsAndMissingDataRecords) {
    struct Case {
        const char* name;
        std::size_t dataLength;
        std::size_t commLength;
    } cases[] = {
        {"comm rounds up: last record read partly as zeros", 518 * 6, 802 * 5 + 600},
        {"comm rounds down: partial record dropped", 518 * 3, 802 * 3 + 400},
        {"more comm records than data records", 518 * 2, 802 * 5},
        {"no data.dat records at all", 0, 802 * 2},
        {"partial last data record", 518 * 3 - 100, 802 * 4},
        {"one byte of data.dat", 1, 802},
        {"both empty", 0, 0},
        {"one byte of comm.dat rounds to no record", 0, 1},
        {"one byte short of a record each", 517, 801},
        {"partial records of both", 518 * 2 + 300, 802 * 2 + 500},
    };
    for (const Case& c : cases) {
        TempDir dir;
        Sample s = sample(8);
        s.comm.resize(c.commLength);
        s.data.resize(c.dataLength);
        place(dir, s);
        auto r = runDatconv(dir);
        EXPECT_EQ(r.exitCode, 0) << c.name << r.out;
        EXPECT_EQ(readFile(dir / "data.dat"), model::convert(s.data, s.comm)) << c.name;
        EXPECT_FALSE(exists(dir / "comm.dat")) << c.name;
    }
}

TEST(ConversionPass, DirectoryWithNeitherFileIsLeftAsFound) {
    TempDir dir;
    writeFile(dir / "data.tmp", "an earlier run's");
    writeFile(dir / "notes.txt", "n");
    auto r = runDatconv(dir);
    EXPECT_EQ(r.exitCode, 255);
    EXPECT_EQ(r.out, report("File not found", "CONVPASS at address 0002:0000"));
    EXPECT_EQ(r.err, "datconv: neither data.dat nor comm.dat is in this directory\n");
    EXPECT_EQ(readFile(dir / "data.tmp"), "an earlier run's");
    EXPECT_FALSE(exists(dir / "data.dat"));
    EXPECT_FALSE(exists(dir / "comm.dat"));
}

TEST(ConversionPass, EmptyOldFilesGiveAnEmptyDataFile) {
    TempDir dir;
    writeFile(dir / "data.dat", "");
    auto r = runDatconv(dir);
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(r.out, "Conversion Complete\r\n\a");
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(exists(dir / "data.dat"));
    EXPECT_EQ(readFile(dir / "data.dat"), "");
    EXPECT_FALSE(exists(dir / "comm.dat"));
    EXPECT_FALSE(exists(dir / "data.tmp"));
}

TEST(ConversionPass, SecondRunChangesNothing) {
    TempDir dir;
    place(dir, sample(4));
    ASSERT_EQ(runDatconv(dir).exitCode, 0);
    std::string converted = readFile(dir / "data.dat");
    auto r = runDatconv(dir);
    EXPECT_EQ(r.exitCode, 255);
    EXPECT_EQ(r.out, report("data.dat has more records than comm.dat", "CONVPASS at address 0005:0000"));
    EXPECT_EQ(readFile(dir / "data.dat"), converted);
    EXPECT_FALSE(exists(dir / "comm.dat"));
    EXPECT_FALSE(exists(dir / "data.tmp"));
}

TEST(ConversionPass, ShorterCommFileChangesNothing) {
    TempDir dir;
    Sample s = sample(5);
    s.comm.resize(802 * 3);
    place(dir, s);
    auto r = runDatconv(dir);
    EXPECT_EQ(r.exitCode, 255);
    EXPECT_NE(r.out.find("data.dat has more records than comm.dat"), std::string::npos);
    EXPECT_EQ(readFile(dir / "data.dat"), s.data);
    EXPECT_EQ(readFile(dir / "comm.dat"), s.comm);
    EXPECT_FALSE(exists(dir / "data.tmp"));
}

TEST(ConversionPass, ReadOnlyOldFileStopsBeforeAnythingIsReplaced) {
    for (const char* name : {"data.dat", "comm.dat"}) {
        TempDir dir;
        Sample s = sample(3);
        place(dir, s);
        ::chmod((dir / name).c_str(), 0444);
        auto r = runDatconv(dir);
        EXPECT_EQ(r.exitCode, 255) << name;
        EXPECT_EQ(r.out, statusLines(3) + report("Path/File access error", "CONVPASS at address 0007:0000")) << name;
        EXPECT_EQ(readFile(dir / "data.dat"), s.data) << name;
        EXPECT_EQ(readFile(dir / "comm.dat"), s.comm) << name;
        EXPECT_EQ(readFile(dir / "data.tmp"), model::convert(s.data, s.comm)) << name;
    }
}

TEST(ConversionPass, LeftoverWorkFileIsReplacedAndLinksAreNotFollowed) {
    TempDir dir;
    TempDir outside;
    Sample s = sample(2);
    place(dir, s);
    writeFile(outside / "precious", "do not touch");
    ASSERT_EQ(::symlink((outside / "precious").c_str(), (dir / "data.tmp").c_str()), 0);
    EXPECT_EQ(runDatconv(dir).exitCode, 0);
    EXPECT_EQ(readFile(outside / "precious"), "do not touch");
    EXPECT_EQ(readFile(dir / "data.dat"), model::convert(s.data, s.comm));

    place(dir, s);
    writeFile(dir / "data.tmp", std::string(9000, 'j'));
    EXPECT_EQ(runDatconv(dir).exitCode, 0);
    EXPECT_EQ(readFile(dir / "data.dat"), model::convert(s.data, s.comm));
}

TEST(ConversionPass, CountBeyondTheLimitIsOverflow) {
    TempDir dir;
    Sample s = sample(2);
    place(dir, s);
    // Sparse: 32767 records' worth without writing them.
    ASSERT_EQ(::truncate((dir / "comm.dat").c_str(), 802 * 32766 + 402), 0);
    writeFile(dir / "data.tmp", "leftover");
    auto r = runDatconv(dir);
    EXPECT_EQ(r.exitCode, 255);
    EXPECT_EQ(r.out, report("Overflow", "CONVPASS at address 0004:7FFF"));
    EXPECT_EQ(r.err, "datconv: comm.dat: too many records (32767, at most 32766)\n");
    EXPECT_EQ(readFile(dir / "data.dat"), s.data);
    EXPECT_EQ(readFile(dir / "data.tmp"), "leftover");  // refused before anything changed
}

TEST(ConversionPass, UnusableNamesFailWithTheirMessages) {
    // Each case puts something unusable in place of one of the three names;
    // the other old file, where there is one, must come through unchanged.
    auto directory = [](const std::string& path) { ::mkdir(path.c_str(), 0755); };
    auto danglingLink = [](const std::string& path) { ::symlink("nowhere", path.c_str()); };
    struct Case {
        const char* name;
        std::function<void(const std::string&)> make;
        const char* message;
    } cases[] = {
        {"data.dat", directory, "Path/File access error"},
        {"comm.dat", directory, "Path/File access error"},
        {"data.tmp", directory, "Path/File access error"},
        {"data.dat", danglingLink, "File not found"},
        {"comm.dat", danglingLink, "File not found"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        Sample s = sample(2);
        place(dir, s);
        ::unlink((dir / c.name).c_str());
        c.make(dir / c.name);
        auto r = runDatconv(dir);
        EXPECT_EQ(r.exitCode, 255) << c.name;
        EXPECT_EQ(r.out.rfind("\r\n" + std::string(c.message) + " in module RECFILES", 0), 0u) << c.name << r.out;
        if (std::string(c.name) != "data.dat") {
            EXPECT_EQ(readFile(dir / "data.dat"), s.data) << c.name;
        }
        if (std::string(c.name) != "comm.dat") {
            EXPECT_EQ(readFile(dir / "comm.dat"), s.comm) << c.name;
        }
        EXPECT_FALSE(exists(dir / "nowhere")) << c.name;
    }
}

TEST(ConversionPass, DeletedWorkingDirectoryIsPathNotFound) {
    TempDir parent;
    std::string gone = parent / "gone";
    ::mkdir(gone.c_str(), 0755);
    auto r = test::runInChild([&] {
        if (::chdir(gone.c_str()) != 0 || ::rmdir(gone.c_str()) != 0) ::_exit(1);
        ConversionPass().run();
    });
    EXPECT_EQ(r.exitCode, 255);
    EXPECT_EQ(r.out.rfind("\r\nPath not found in module RECFILES", 0), 0u) << r.out;
}

// Standard output is only a display: losing it must not cost the conversion.
TEST(Program, ClosedOrFullStandardOutputDoesNotStopTheRun) {
    for (const char* where : {"closed pipe", "/dev/full"}) {
        TempDir dir;
        Sample s = sample(5);
        place(dir, s);
        pid_t pid = ::fork();
        if (pid == 0) {
            int out = -1;
            if (std::string(where) == "/dev/full") {
                out = ::open("/dev/full", O_WRONLY);
            } else {
                int fds[2];
                if (::pipe(fds) != 0) ::_exit(126);
                ::close(fds[0]);
                out = fds[1];
            }
            ::dup2(out, 1);
            ::setsid();
            if (::chdir(dir.path().c_str()) != 0) ::_exit(126);
            ::execl(DATCONV_BINARY, DATCONV_BINARY, static_cast<char*>(nullptr));
            ::_exit(127);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << where << " status " << status;
        EXPECT_EQ(s.stateOf(dir.path()), Sample::State::converted) << where;
    }
}

TEST(Program, ArgumentsTouchNoFile) {
    TempDir dir;
    Sample s = sample(1);
    place(dir, s);
    auto help = runDatconv(dir, {"--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.out.find("data.dat"), std::string::npos);
    EXPECT_EQ(runDatconv(dir, {"-h"}).out, help.out);
    auto version = runDatconv(dir, {"--version"});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.out.rfind("datconv ", 0), 0u);
    auto bad = runDatconv(dir, {"--frobnicate"});
    EXPECT_EQ(bad.exitCode, 2);
    EXPECT_EQ(bad.out, "");
    EXPECT_EQ(bad.err, help.out);
    EXPECT_EQ(readFile(dir / "data.dat"), s.data);
    EXPECT_EQ(readFile(dir / "comm.dat"), s.comm);
    EXPECT_FALSE(exists(dir / "data.tmp"));
}

}  // namespace
}  // namespace datconv
