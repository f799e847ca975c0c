// Power cuts at every point of real runs. Each run's durable file calls are
// recorded; the disk model gives every state a cut at each point could leave
// on disk; each state must be one the conversion allows, and a later run on
// it must do what a run on such a directory should.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <ostream>
#include <set>

#include "pass/conversion_pass.h"
#include "pass/failure_messages.h"
#include "tests/data_set.h"
#include "tests/disk_model.h"
#include "tests/faulty_disk.h"
#include "tests/recording_disk.h"
#include "tests/test_support.h"

namespace datconv {
namespace {

using disk::DiskModel;
using disk::DiskState;
using disk::Platform;
using test::DataSet;

// Enough records for a file of many blocks; few enough that every state can
// be tried with a later run.
constexpr int kRecords = 5;

const DataSet& dataSet() {
    static const DataSet data = DataSet::sample(kRecords, 23);
    return data;
}

DiskState oldFiles() { return {{"data.dat", dataSet().data}, {"comm.dat", dataSet().comm}}; }
DiskState convertedDirectory() { return {{"data.dat", dataSet().converted}}; }

DiskState listing(const test::TempDir& dir) {
    DiskState state;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        state[entry.path().filename().string()] =
            entry.is_regular_file() ? test::readFile(entry.path().string()) : "<not a regular file>";
    return state;
}

void place(const DiskState& state, const test::TempDir& dir) {
    for (const auto& [name, bytes] : state) test::writeFile(dir / name, bytes);
}

// What a directory holds, judged by the test's own model of the conversion.
enum class Holds {
    oldFiles,  // data.dat and comm.dat exactly as they were
    newWithOldComm,  // the complete new data.dat beside the old comm.dat
    newAlone,  // the complete new data.dat, no comm.dat
    broken,
};

const char* toString(Holds h) {
    switch (h) {
    case Holds::oldFiles: return "old files";
    case Holds::newWithOldComm: return "new data.dat, old comm.dat";
    case Holds::newAlone: return "new data.dat alone";
    case Holds::broken: return "BROKEN";
    }
    return "?";
}

void PrintTo(Holds h, std::ostream* os) { *os << toString(h); }

// data.tmp may hold anything; no other name may appear.
Holds judge(const DiskState& state) {
    for (const auto& [name, bytes] : state)
        if (name != "data.dat" && name != "comm.dat" && name != "data.tmp") return Holds::broken;
    auto data = state.find("data.dat");
    auto comm = state.find("comm.dat");
    if (data == state.end()) return Holds::broken;
    const bool hasComm = comm != state.end();
    if (data->second == dataSet().data && hasComm && comm->second == dataSet().comm) return Holds::oldFiles;
    if (data->second != dataSet().converted) return Holds::broken;
    if (!hasComm) return Holds::newAlone;
    return comm->second == dataSet().comm ? Holds::newWithOldComm : Holds::broken;
}

std::string labelled(const DiskState& state) {
    std::string s;
    for (const auto& [name, bytes] : state) {
        std::string what = bytes == dataSet().data        ? "old data"
                           : bytes == dataSet().comm      ? "old comm"
                           : bytes == dataSet().converted ? "converted"
                           : bytes.empty()                ? "empty"
                                                          : disk::describe(DiskState{{name, bytes}});
        s += (s.empty() ? "" : ", ") + name + "=" + what;
    }
    return "{" + s + "}";
}

std::string refusal(std::size_t commRecords) {
    char address[16];
    std::snprintf(address, sizeof address, "0005:%04zX", commRecords);
    return "\r\n" + std::string(msg::moreDataRecords) + " in module CONVPASS at address " + address + "\r\n";
}

// A run on a state a power cut left: the old files are converted; a new
// data.dat is refused and kept, and so is whatever comm.dat lies beside it
// (data.tmp may go or stay).
void expectLaterRunOn(const DiskState& state, Holds holds) {
    test::TempDir dir;
    place(state, dir);
    auto r = test::runPassWithFault(dir.path(), {});
    DiskState after = listing(dir);
    if (holds == Holds::oldFiles) {
        EXPECT_EQ(r.exitCode, 0) << r.out;
        EXPECT_TRUE(after == convertedDirectory()) << "left " << labelled(after);
        return;
    }
    auto withoutWork = [](DiskState s) {
        s.erase("data.tmp");
        return s;
    };
    EXPECT_EQ(r.exitCode, 255);
    EXPECT_EQ(r.out, refusal(holds == Holds::newWithOldComm ? kRecords : 0));
    EXPECT_TRUE(withoutWork(after) == withoutWork(state)) << "left " << labelled(after);
}

// The index of the first file operation called name in a clean run.
int firstOperation(const std::string& name) {
    test::TempDir dir;
    place(oldFiles(), dir);
    const std::vector<test::Call> log = test::callsOfAPass(dir.path());
    for (std::size_t i = 0; i < log.size(); ++i)
        if (log[i].op == name) return static_cast<int>(i + 1);
    return 0;
}

struct Recorded {
    std::vector<disk::Event> log;
    test::RunResult result;
    DiskState after;
};

Recorded recordRun(const DiskState& start, test::Fault fault) {
    test::TempDir dir;
    test::TempDir logDir;
    place(start, dir);
    const std::string logPath = logDir / "log";
    auto r = test::runInChild([&] {
        test::FaultyDisk faulty(fault);
        test::RecordingDisk recorder(faulty, logPath, dir.path());
        if (::chdir(dir.path().c_str()) != 0) ::_exit(1);
        test::exitAsProgram(ConversionPass(nullptr, recorder).run());
    });
    return {test::readLog(logPath), r, listing(dir)};
}

struct Scenario {
    const char* name;
    DiskState start;
    const char* faultAt;  // the operation whose first call fails with EIO, or nullptr
    int exitCode;
    std::set<Holds> allowed;
};

std::vector<Scenario> scenarios() {
    const std::set<Holds> conversion{Holds::oldFiles, Holds::newWithOldComm, Holds::newAlone};
    DiskState stale = oldFiles();
    stale["data.tmp"] = std::string(3000, 'x');
    return {
        {"converts", oldFiles(), nullptr, 0, conversion},
        {"converts over a stale data.tmp", stale, nullptr, 0, conversion},
        {"refused as a second run", convertedDirectory(), nullptr, 255, {Holds::newAlone}},
        // The first read of the loop: comm.dat's record 1.
        {"fails in the loop", oldFiles(), "readAt", 255, {Holds::oldFiles}},
        {"fails syncing data.tmp", oldFiles(), "sync", 255, {Holds::oldFiles}},
    };
}

struct Tally {
    std::size_t points = 0;
    std::size_t states = 0;
    std::size_t distinct = 0;
};

// Checks every crash state of every point of one recorded run under one
// platform's guarantees; returns what it checked.
Tally checkRun(const Scenario& s, const Recorded& run, Platform platform, std::set<DiskState>& tried) {
    const DiskModel model(run.log, platform);
    Tally tally;
    tally.points = model.points();
    std::set<Holds> seen;
    std::set<std::string> workContents;
    for (std::size_t p = 0; p < model.points(); ++p) {
        SCOPED_TRACE(std::string(s.name) + ", power cut at point " + std::to_string(p) +
                     (p ? " after " + disk::describe(model.eventBefore(p)) : " (before any change)"));
        const auto states = model.crashStatesAt(p);
        tally.states += states.size();
        std::vector<std::string> refused;
        for (const DiskState& state : states) {
            const Holds holds = judge(state);
            seen.insert(holds);
            if (auto work = state.find("data.tmp"); work != state.end()) workContents.insert(work->second);
            if (!s.allowed.count(holds)) {
                refused.push_back(std::string(toString(holds)) + ": " + labelled(state));
                continue;
            }
            if (!tried.insert(state).second) continue;
            ++tally.distinct;
            SCOPED_TRACE("later run on " + labelled(state));
            expectLaterRunOn(state, holds);
        }
        if (!refused.empty())
            ADD_FAILURE() << refused.size() << " of " << states.size() << " states not allowed, the first "
                          << refused.front();
    }
    // A run that reported success left its result on disk: a cut after it
    // cannot bring the old files back.
    if (s.exitCode == 0) {
        for (const DiskState& state : model.crashStatesAt(model.points() - 1))
            EXPECT_EQ(judge(state), Holds::newAlone) << s.name << ": after the run " << labelled(state);
    }
    // The cuts reached every stage of a conversion, and tore data.tmp on the
    // way (empty, complete and torn at least once).
    if (s.exitCode == 0) {
        EXPECT_EQ(seen, (std::set<Holds>{Holds::oldFiles, Holds::newWithOldComm, Holds::newAlone})) << s.name;
        EXPECT_GE(workContents.size(), 3u) << s.name;
    }
    return tally;
}

void checkScenarios(Platform platform, const char* platformName) {
    const int preadAt = firstOperation("readAt");
    const int fsyncAt = firstOperation("sync");
    ASSERT_GT(preadAt, 0);
    // Without a sync of data.tmp there is no sync to fail: that scenario is
    // left out, and the crash states of the others show what goes wrong.
    const bool workIsSynced = fsyncAt > preadAt;
    EXPECT_TRUE(workIsSynced) << "data.tmp is never synced";
    std::set<DiskState> tried;
    Tally all;
    for (const Scenario& s : scenarios()) {
        if (s.faultAt && std::string(s.faultAt) == "sync" && !workIsSynced) continue;
        test::Fault fault;
        if (s.faultAt) fault = {test::Fault::error, std::string(s.faultAt) == "readAt" ? preadAt : fsyncAt, EIO};
        const Recorded run = recordRun(s.start, fault);
        ASSERT_EQ(run.result.exitCode, s.exitCode) << s.name << ": " << run.result.out;
        // The log holds every change the run made: replayed, it gives what
        // the run really left, and it starts from what it was given.
        const DiskModel model(run.log, platform);
        ASSERT_TRUE(model.visibleAt(0) == s.start) << s.name << ": " << labelled(model.visibleAt(0));
        ASSERT_TRUE(model.visibleAt(model.points() - 1) == run.after)
            << s.name << ": model " << labelled(model.visibleAt(model.points() - 1)) << ", disk "
            << labelled(run.after);

        Tally t = checkRun(s, run, platform, tried);
        std::printf("[power cut, %s] %s: %zu points, %zu crash states, %zu new ones tried with a later run\n",
                    platformName, s.name, t.points, t.states, t.distinct);
        std::fflush(stdout);  // before the next fork copies the buffer
        all.points += t.points;
        all.states += t.states;
        all.distinct += t.distinct;
    }
    std::printf("[power cut, %s] all runs: %zu points, %zu crash states, %zu distinct tried with a later run\n",
                platformName, all.points, all.states, all.distinct);
    ::testing::Test::RecordProperty("points", static_cast<int>(all.points));
    ::testing::Test::RecordProperty("crash_states", static_cast<int>(all.states));
    ::testing::Test::RecordProperty("later_runs", static_cast<int>(all.distinct));
}

TEST(PowerCut, EveryStateOfEveryPointIsSafeOnPosix) { checkScenarios(Platform::posix, "POSIX"); }

// Windows flushes the directory's handle where POSIX syncs the directory:
// the same calls, the same promises.
TEST(PowerCut, EveryStateOfEveryPointIsSafeOnWindows) { checkScenarios(Platform::windows, "Windows"); }

}  // namespace
}  // namespace datconv
