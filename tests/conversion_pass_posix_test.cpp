// The program end to end in a scratch directory.
#include "pass/conversion_pass.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "pass/failure_messages.h"
#include "records/record_count.h"
#include "tests/data_set.h"
#include "tests/faulty_disk.h"
#include "tests/literal_model.h"
#include "tests/test_support.h"

namespace datconv {
namespace {

using test::exists;
using test::readFile;
using test::TempDir;
using test::writeFile;

using test::runDatconv;

using Sample = test::DataSet;
Sample sample(int records) { return Sample::sample(records); }
void place(const TempDir& dir, const Sample& s) { s.place(dir.path()); }
using test::report;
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
    } cases[] = {{0, 0},
                 {400, 0},
                 {401, 0},
                 {402, 1},
                 {802, 1},
                 {802 * 2 + 401, 2},
                 {802 * 3 + 401, 4},
                 {802 * 3 + 402, 4},
                 {802 * 3 + 400, 3},
                 {802 * 5 + 600, 6},
                 {26'279'535, 32768}};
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

// Thousands of varied records, more than one read window of each file:
// every byte as the literal model builds it.
TEST(ConversionPass, ConvertsThousandsOfVariedRecordsAsTheModelDoes) {
    TempDir dir;
    Sample s = Sample::sample(3000, 3);
    ASSERT_GT(s.comm.size(), 2u << 20);
    place(dir, s);
    auto r = runDatconv(dir);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::string converted = readFile(dir / "data.dat");
    ASSERT_EQ(converted.size(), 3000u * 1743);
    for (std::size_t n = 0; n < 3000; ++n)
        ASSERT_EQ(converted.compare(n * 1743, 1743, s.converted, n * 1743, 1743), 0) << "record " << n + 1;
}

// DOS has no letter case: files copied from a DOS disk are found, and the
// converted file keeps the spelling data.dat was found under.
TEST(ConversionPass, FindsTheOldFilesUnderAnySpelling) {
    struct Case {
        const char* dataName;
        const char* commName;
    } cases[] = {{"DATA.DAT", "COMM.DAT"}, {"Data.Dat", "comm.dat"}, {"data.dat", "COMM.dat"}};
    for (const Case& c : cases) {
        TempDir dir;
        Sample s = sample(4);
        writeFile(dir / c.dataName, s.data);
        writeFile(dir / c.commName, s.comm);
        auto r = runDatconv(dir);
        EXPECT_EQ(r.exitCode, 0) << c.dataName << r.out;
        EXPECT_EQ(readFile(dir / c.dataName), s.converted) << c.dataName;
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(dir.path())) names.push_back(e.path().filename());
        EXPECT_EQ(names, std::vector<std::string>{c.dataName}) << c.dataName;
    }
}

TEST(ConversionPass, ANameUnderTwoSpellingsIsRefused) {
    TempDir dir;
    Sample s = sample(2);
    place(dir, s);
    writeFile(dir / "Comm.Dat", "another comm.dat");
    auto r = runDatconv(dir);
    EXPECT_EQ(r.exitCode, 255);
    EXPECT_EQ(r.out, report("File already exists", "CONVPASS 0003:0000"));
    EXPECT_EQ(r.err, "datconv: comm.dat: found as Comm.Dat and comm.dat\n");
    EXPECT_EQ(s.stateOf(dir.path()), Sample::State::oldIntact);
    EXPECT_EQ(readFile(dir / "Comm.Dat"), "another comm.dat");
    EXPECT_FALSE(exists(dir / "data.tmp"));
}

// Run by an administrator on a user's files, the new data.dat still belongs
// to the user, who can go on reading it.
TEST(ConversionPass, TheNewDataFileKeepsOwnerGroupAndMode) {
    if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another owner needs root";
    TempDir dir;
    Sample s = sample(3);
    place(dir, s);
    ASSERT_EQ(::chown((dir / "data.dat").c_str(), 65534, 65533), 0);
    ASSERT_EQ(::chmod((dir / "data.dat").c_str(), 0640), 0);
    auto r = runDatconv(dir);
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(readFile(dir / "data.dat"), s.converted);
    struct stat st {};
    ASSERT_EQ(::stat((dir / "data.dat").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65533u);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

// Keeping the owner is not optional: when the system refuses, the run stops
// before converting, and says why.
TEST(ConversionPass, AnOwnerThatCannotBeKeptIsReported) {
    if (::geteuid() != 0) GTEST_SKIP() << "a data.dat of another owner needs root to set up";
    TempDir dir;
    Sample s = sample(3);
    place(dir, s);
    ASSERT_EQ(::chown((dir / "data.dat").c_str(), 65534, 65534), 0);
    std::vector<test::Call> calls = test::callsOfAPass(dir.path());
    int keepOwner = 0;
    for (std::size_t i = 0; i < calls.size() && !keepOwner; ++i)
        if (calls[i] == test::Call{"keepOwner", "data.tmp"}) keepOwner = static_cast<int>(i) + 1;
    ASSERT_GT(keepOwner, 0);
    place(dir, s);
    auto r = test::runPassWithFault(dir.path(), {test::Fault::error, keepOwner, EPERM});
    EXPECT_EQ(r.exitCode, 255);
    EXPECT_EQ(r.out, report("Path/File access error", "RECFILES 010D:0000"));
    EXPECT_EQ(r.err, "datconv: data.tmp: cannot set owner: Operation not permitted\n");
    EXPECT_EQ(s.stateOf(dir.path()), Sample::State::oldIntact);
}

// With the owner already right nothing is asked of the system, so an
// ordinary user's run never needs the right to give files away.
TEST(ConversionPass, AnOwnerAlreadyRightIsNotSetAgain) {
    TempDir dir;
    place(dir, sample(2));
    for (const test::Call& c : test::callsOfAPass(dir.path())) EXPECT_NE(c.op, "keepOwner") << c.file;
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
    EXPECT_EQ(r.out, report("File not found", "CONVPASS 0002:0000"));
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
    EXPECT_EQ(r.out, report("data.dat has more records than comm.dat", "CONVPASS 0005:0000"));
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
        EXPECT_EQ(r.out, statusLines(3) + report("Path/File access error", "CONVPASS 0007:0000")) << name;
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
    EXPECT_EQ(r.out, report("Overflow", "CONVPASS 0004:7FFF"));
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
        // One case a line.
        // clang-format off
        {"data.dat", directory, "Path/File access error"},
        {"comm.dat", directory, "Path/File access error"},
        {"data.tmp", directory, "Path/File access error"},
        {"data.dat", danglingLink, "File not found"},
        {"comm.dat", danglingLink, "File not found"},
        // clang-format on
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
        SystemDisk disk;
        test::exitAsProgram(ConversionPass(nullptr, disk).run());
    });
    EXPECT_EQ(r.exitCode, 255);
    EXPECT_EQ(r.out, report("Path not found", "RECFILES 000C:0000"));
    EXPECT_EQ(r.err, "datconv: .: cannot list the directory: No such file or directory\n");
}

// Standard output is only a display: losing it must not cost the conversion.
TEST(Program, ClosedOrFullStandardOutputDoesNotStopTheRun) {
    for (const char* where : {"closed pipe", "/dev/full"}) {
        TempDir dir;
        Sample s = sample(5);
        place(dir, s);
        pid_t pid = test::start(DATCONV_BINARY, {}, dir.path(), [&] {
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
        });
        EXPECT_EQ(test::waitFor(pid), 0) << where;
        EXPECT_EQ(s.stateOf(dir.path()), Sample::State::converted) << where;
    }
}

// Started with standard descriptors closed (cron, `exec >&-`), no data file
// may take their numbers and receive status lines or the report.
TEST(Program, ClosedStandardDescriptorsNeverBecomeDataFiles) {
    const Sample big = Sample::sample(1000, 9);
    // A failure at the end, so the report and the standard-error line are
    // written while data.tmp holds every record.
    Sample failing = sample(50);
    for (int closed = 1; closed < 8; ++closed) {
        for (bool fail : {false, true}) {
            const Sample& s = fail ? failing : big;
            SCOPED_TRACE("closed:" + std::string(closed & 1 ? " 0" : "") + (closed & 2 ? " 1" : "") +
                         (closed & 4 ? " 2" : "") + (fail ? ", failing" : ""));
            TempDir dir;
            TempDir logs;
            place(dir, s);
            if (fail) ::chmod((dir / "comm.dat").c_str(), 0444);
            pid_t pid = test::start(DATCONV_BINARY, {}, dir.path(), [&] {
                int in = ::open("/dev/null", O_RDONLY);
                int out = ::open((logs / "out").c_str(), O_WRONLY | O_CREAT, 0600);
                int err = ::open((logs / "err").c_str(), O_WRONLY | O_CREAT, 0600);
                ::dup2(in, 0);
                ::dup2(out, 1);
                ::dup2(err, 2);
                ::close(in);
                ::close(out);
                ::close(err);
                for (int fd = 0; fd < 3; ++fd)
                    if (closed & (1 << fd)) ::close(fd);
            });
            ASSERT_EQ(test::waitFor(pid), fail ? 255 : 0);
            if (fail) {
                EXPECT_EQ(readFile(dir / "data.tmp"), s.converted);
                EXPECT_EQ(s.stateOf(dir.path()), Sample::State::oldIntact);
            } else {
                EXPECT_EQ(s.stateOf(dir.path()), Sample::State::converted);
            }
            if (!(closed & 2)) {
                EXPECT_EQ(readFile(logs / "out"),
                          fail ? statusLines(50) + report("Path/File access error", "CONVPASS 0007:0000")
                               : statusLines(1000) + "Conversion Complete\r\n\a");
            }
            if (!(closed & 4)) {
                EXPECT_EQ(readFile(logs / "err"),
                          fail ? "datconv: comm.dat: cannot delete: the file is read-only\n" : "");
            }
        }
    }
}

// The program on a terminal of its own (a pseudo-terminal) whose type is
// term, in dir: everything it showed there, a key typed when it asks for one.
std::string runOnATerminal(const TempDir& dir, const char* term) {
    int master = -1;
    pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
    if (pid == 0) {
        ::setenv("TERM", term, 1);
        if (::chdir(dir.path().c_str()) != 0) ::_exit(126);
        ::execl(DATCONV_BINARY, DATCONV_BINARY, static_cast<char*>(nullptr));
        ::_exit(127);
    }
    std::string shown;
    // A key typed before the wait begins is not taken for it: once asked,
    // one is typed whenever the program has been quiet a while, at most 100.
    for (int quiet = 0; quiet < 100;) {
        pollfd p{master, POLLIN, 0};
        if (::poll(&p, 1, 200) == 0) {
            if (shown.find("Hit any key") == std::string::npos) continue;
            ++quiet;
            if (::write(master, "x", 1) != 1) break;
            continue;
        }
        char buffer[4096];
        ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n <= 0) break;  // the terminal's other end closed: the program ended
        shown.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(master);
    shown += "\nstatus " + std::to_string(test::waitFor(pid));
    return shown;
}

// After a failure on a terminal the report and the key prompt are the last
// things shown: nothing follows the line the prompt ends.
TEST(Program, AFailureOnATerminalEndsWithTheKeyPrompt) {
    for (const char* term : {"dumb", "xterm"}) {
        TempDir dir;
        place(dir, sample(5));
        ::chmod((dir / "comm.dat").c_str(), 0444);
        std::string shown = runOnATerminal(dir, term);
        // The keys typed may be echoed; the terminal turns each line end
        // into CR LF.
        std::erase(shown, 'x');
        const std::string report = "Path/File access error in module CONVPASS at address 0007:0000\r\r\n";
        const std::size_t at = shown.rfind(report);
        ASSERT_NE(at, std::string::npos) << term << ": " << shown;
        std::string after = shown.substr(at + report.size());
        std::erase(after, '\a');
        EXPECT_TRUE(after.starts_with("\r\r\nHit any key to return to system"))
            << term << ": " << ::testing::PrintToString(after);
        EXPECT_TRUE(after.ends_with("\r\r\n\nstatus 255")) << term << ": " << ::testing::PrintToString(after);
        EXPECT_EQ(after.find("\r\r\n\r\r\n"), std::string::npos) << term << ": " << ::testing::PrintToString(after);
    }
}

// The report on a redirected standard output may never be read: one line
// on standard error says what failed, unless both are the same file.
TEST(Program, RedirectedReportIsAlsoOneLineOnStandardError) {
    TempDir dir;
    Sample s = sample(2);
    place(dir, s);
    ::mkdir((dir / "data.tmp").c_str(), 0755);
    ::mkdir((dir / "data.tmp/x").c_str(), 0755);  // cannot be removed to make room
    const std::string expectedReport = report("Path/File access error", "RECFILES 0001:0000");
    auto separate = runDatconv(dir);
    EXPECT_EQ(separate.exitCode, 255);
    EXPECT_EQ(separate.out, expectedReport);
    EXPECT_EQ(separate.err, "datconv: data.tmp: cannot create: " + std::string(std::strerror(EISDIR)) + "\n");

    TempDir logs;
    pid_t pid = test::start(DATCONV_BINARY, {}, dir.path(), [&] {
        int in = ::open("/dev/null", O_RDONLY);
        int both = ::open((logs / "both").c_str(), O_WRONLY | O_CREAT, 0600);
        ::dup2(in, 0);
        ::dup2(both, 1);
        ::dup2(both, 2);  // 2>&1
    });
    EXPECT_EQ(test::waitFor(pid), 255);
    EXPECT_EQ(readFile(logs / "both"), expectedReport);
    EXPECT_EQ(s.stateOf(dir.path()), Sample::State::oldIntact);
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
    EXPECT_EQ(bad.err, "datconv: unknown argument '--frobnicate'\n" + help.out);
    EXPECT_EQ(readFile(dir / "data.dat"), s.data);
    EXPECT_EQ(readFile(dir / "comm.dat"), s.comm);
    EXPECT_FALSE(exists(dir / "data.tmp"));
}

}  // namespace
}  // namespace datconv
