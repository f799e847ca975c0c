// Two runs in one directory (a shared directory, a script started twice):
// one run at a time, and only the file a run wrote may become data.dat.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <thread>

#include "pass/conversion_pass.h"
#include "tests/data_set.h"
#include "tests/faulty_disk.h"
#include "tests/test_support.h"

namespace datconv {
namespace {

using test::DataSet;
using test::exists;
using test::readFile;
using test::TempDir;
using State = DataSet::State;

const std::string kLockRefusal = "\r\nPermission denied in module CONVPASS at address 0001:0000\r\n";

TEST(SharedDirectory, ARunFindingTheLockTakenChangesNothing) {
    TempDir dir;
    DataSet data = DataSet::sample(3);
    data.place(dir.path());
    test::writeFile(dir / "data.tmp", "the other run's work");
    // Held the way a run holds it: on the directory itself.
    int fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    auto r = test::run(DATCONV_BINARY, {}, dir.path());
    EXPECT_EQ(r.exitCode, 255);
    EXPECT_EQ(r.out, kLockRefusal);
    EXPECT_EQ(r.err, "datconv: .: another run of datconv is converting in this directory\n");
    EXPECT_EQ(data.stateOf(dir.path()), State::oldIntact);
    EXPECT_EQ(readFile(dir / "data.tmp"), "the other run's work");

    ::close(fd);  // the other run ended, however it ended
    auto again = test::run(DATCONV_BINARY, {}, dir.path());
    EXPECT_EQ(again.exitCode, 0) << again.out;
    EXPECT_EQ(data.stateOf(dir.path()), State::converted);
}

// Where nothing can lock, data.tmp is checked before the rename: another
// program's file of that name never becomes data.dat.
TEST(SharedDirectory, AWorkFileReplacedDuringTheRunIsNotRenamed) {
    const DataSet data = DataSet::sample(3);
    TempDir probe;
    data.place(probe.path());
    std::vector<test::Call> calls = test::callsOfAPass(probe.path());
    int syncOfWork = 0;
    for (std::size_t i = 0; i < calls.size() && !syncOfWork; ++i)
        if (calls[i] == test::Call{"sync", "data.tmp"}) syncOfWork = static_cast<int>(i) + 1;
    ASSERT_GT(syncOfWork, 0);

    TempDir dir;
    data.place(dir.path());
    const std::string work = dir / "data.tmp";
    auto replace = [&] {
        ::unlink(work.c_str());
        test::writeFile(work, std::string(1743, 'X'));
    };
    auto r = test::runPassWithFault(dir.path(), {test::Fault::act, syncOfWork, 0, replace});
    EXPECT_EQ(r.exitCode, 255);
    EXPECT_EQ(r.out, "\r\nPermission denied in module CONVPASS at address 0006:0000\r\n");
    EXPECT_EQ(r.err, "datconv: data.tmp: replaced by another program during the run; nothing replaced\n");
    EXPECT_EQ(data.stateOf(dir.path()), State::oldIntact);
    EXPECT_EQ(readFile(work), std::string(1743, 'X'));
}

constexpr int kRecords = 3000;

const DataSet& dataSet() {
    static const DataSet data = DataSet::sample(kRecords, 5);
    return data;
}

struct Started {
    pid_t pid = -1;
    std::string out;  // file of its standard output
    int exitCode = -1;
};

Started start(const TempDir& dir, const TempDir& logs, const std::string& name) {
    Started run;
    run.out = logs / name;
    run.pid = test::start(DATCONV_BINARY, {}, dir.path(), [&] {
        int in = ::open("/dev/null", O_RDONLY);
        int out = ::open(run.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(out, 2);
    });
    return run;
}

void finish(Started& run) { run.exitCode = test::waitFor(run.pid); }

// A run that ended by itself ended in success or in one of the refusals that
// a run beside another may meet.
void expectAllowedEnd(const Started& run) {
    if (run.exitCode == 0 || run.exitCode == 128 + SIGKILL) return;
    EXPECT_EQ(run.exitCode, 255);
    std::string out = readFile(run.out);
    std::size_t report = out.find("\r\n");
    std::string tail = report == std::string::npos ? out : out.substr(report);
    const bool allowed =
        tail == kLockRefusal ||
        tail.find("data.dat has more records than comm.dat in module CONVPASS at address 0005:") == 2 ||
        tail.find("Permission denied in module CONVPASS at address 0006:0000") == 2;
    EXPECT_TRUE(allowed) << tail;
}

// Real runs of the program: a second one started at moments spread over the
// first one's length, and one of the two killed at several moments.
TEST(SharedDirectory, TwoRunsAtOnceLoseNothing) {
    using Clock = std::chrono::steady_clock;
    TempDir logs;
    std::chrono::microseconds full{};
    {
        TempDir timing;
        dataSet().place(timing.path());
        auto t0 = Clock::now();
        Started run = start(timing, logs, "timing");
        finish(run);
        full = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - t0);
        ASSERT_EQ(run.exitCode, 0);
        ASSERT_EQ(dataSet().stateOf(timing.path()), State::converted);
    }
    enum Kill { nobody, first, second };
    constexpr int kMoments = 10;
    int refusedByTheLock = 0;
    for (int m = 0; m < kMoments; ++m) {
        for (Kill kill : {nobody, first, second}) {
            const auto delay = full * m / kMoments;
            SCOPED_TRACE("second run after " + std::to_string(delay.count()) + " us of " +
                         std::to_string(full.count()) + ", killing " +
                         (kill == nobody  ? "none"
                          : kill == first ? "the first"
                                          : "the second"));
            TempDir dir;
            dataSet().place(dir.path());
            Started a = start(dir, logs, "a");
            std::this_thread::sleep_for(delay);
            if (kill == first) {
                // The first is killed, and the second starts on what it left.
                ::kill(a.pid, SIGKILL);
                finish(a);
            }
            Started b = start(dir, logs, "b");
            if (kill == second) {
                std::this_thread::sleep_for(full / 20);
                ::kill(b.pid, SIGKILL);
            }
            if (kill != first) finish(a);
            finish(b);
            expectAllowedEnd(a);
            expectAllowedEnd(b);
            if (readFile(b.out).ends_with(kLockRefusal)) ++refusedByTheLock;
            State state = dataSet().stateOf(dir.path());
            EXPECT_TRUE(state == State::oldIntact || state == State::newComplete || state == State::converted)
                << toString(state);
            if (a.exitCode == 0 || b.exitCode == 0) {
                EXPECT_EQ(state, State::converted) << toString(state);
            }
            // Left alone, one of the two converts (the first, unless the
            // second overtook it at the start); the other cannot get in its way.
            if (kill == nobody) {
                EXPECT_TRUE(a.exitCode == 0 || b.exitCode == 0) << a.exitCode << " " << b.exitCode;
            }
            if (kill == second && a.exitCode != 0) {
                EXPECT_EQ(readFile(a.out), kLockRefusal);
            }
        }
    }
    // Not a requirement, only what the trials reached.
    RecordProperty("refusedByTheLock", refusedByTheLock);
}

}  // namespace
}  // namespace datconv
