// What a run asks of the system, counted at the system call with the call
// interposer preloaded: each call here was once made without need.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/data_set.h"
#include "tests/preloaded_run_posix.h"
#include "tests/test_support.h"

namespace datconv {
namespace {

using test::Call;
using test::DataSet;
using test::PreloadedRun;
using test::readFile;
using test::readLog;
using test::RunResult;
using test::TempDir;

std::string canonical(const std::string& path) { return std::filesystem::canonical(path).string(); }

// A clean 1-record run with the calls named in trace logged.
struct CountedRun : PreloadedRun {
    RunResult result;
    std::vector<Call> calls;
    explicit CountedRun(const std::string& trace) : PreloadedRun(1) {
        result = datconv({{"DATCONV_CALLS_TRACE", trace}});
        calls = readLog(log());
    }
    std::string converted() const {
        if (result.exitCode != 0) return "exit " + std::to_string(result.exitCode) + ": " + result.out + result.err;
        return data.stateOf(dir.path()) == DataSet::State::converted ? "" : "not converted";
    }
    // The logged calls named call whose first argument is path.
    long count(const std::string& call, const std::string& path) const {
        return std::count_if(calls.begin(), calls.end(),
                             [&](const Call& c) { return c[0] == call && c.size() > 1 && c[1] == path; });
    }
    std::string file(const std::string& name) const { return canonical(dir.path()) + "/" + name; }
};

TEST(SyscallCount, NoWorkFileIsRemovedWhereThereWasNone) {
    CountedRun run("unlink");
    ASSERT_EQ(run.converted(), "");
    // comm.dat, deleted at the end, is the only name removed.
    EXPECT_EQ(run.calls, (std::vector<Call>{{"unlink", "comm.dat", "0"}})) << readFile(run.log());
}

TEST(SyscallCount, TheDirectoryIsOpenedOnceAndSyncedThroughTheLock) {
    CountedRun run("open,fsync");
    ASSERT_EQ(run.converted(), "");
    EXPECT_EQ(run.count("open", "."), 1) << readFile(run.log());
    // After the rename and after the deletion, both on the lock's descriptor.
    const std::string dir = canonical(run.dir.path());
    std::vector<Call> dirSyncs;
    std::copy_if(run.calls.begin(), run.calls.end(), std::back_inserter(dirSyncs),
                 [&](const Call& c) { return c[0] == "fsync" && c[1] == dir; });
    EXPECT_EQ(dirSyncs, (std::vector<Call>(2, Call{"fsync", dir, "0"}))) << readFile(run.log());
}

// One listing finds data.dat, comm.dat and data.tmp. A listing is a
// directory stream opened on the directory (the C library's reads of it are
// unseen), or a read of its entries from the top.
TEST(SyscallCount, TheDirectoryIsListedOnce) {
    CountedRun run("opendir,fdopendir,getdents64");
    ASSERT_EQ(run.converted(), "");
    const std::string dir = canonical(run.dir.path());
    const long listings = std::count_if(run.calls.begin(), run.calls.end(), [&](const Call& c) {
        if (c[0] == "opendir") return c[1] == "." || c[1] == dir;
        if (c[0] == "fdopendir") return c[1] == dir;
        return c[0] == "getdents64" && c[1] == dir && c[2] == "0";
    });
    EXPECT_EQ(listings, 1) << readFile(run.log());
}

TEST(SyscallCount, TheOldFilesAreLookedAtOnceAndTheirFlagsLeftAsOpened) {
    CountedRun run("fstat,fcntl");
    ASSERT_EQ(run.converted(), "");
    for (const char* name : {"data.dat", "comm.dat"}) {
        EXPECT_EQ(run.count("fstat", run.file(name)), 1) << name << "\n" << readFile(run.log());
        EXPECT_EQ(run.count("fcntl", run.file(name)), 0) << name << "\n" << readFile(run.log());
    }
}

TEST(SyscallCount, TheLastLineAndTheBellLeaveInOneWrite) {
    CountedRun run("write");
    ASSERT_EQ(run.converted(), "");
    const std::string out = "Converting Record  1  of  1 \r\nConversion Complete\r\n\a";
    EXPECT_EQ(run.result.out, out);
    std::vector<Call> toOutput;
    std::copy_if(run.calls.begin(), run.calls.end(), std::back_inserter(toOutput),
                 [](const Call& c) { return c[0] == "write" && c[1] == "1"; });
    const std::string size = std::to_string(out.size());
    EXPECT_EQ(toOutput, (std::vector<Call>{{"write", "1", size, size}})) << readFile(run.log());
}

// The lock's descriptor stands for "." only while it is held and "." is
// still the directory it was taken on; otherwise the directory is opened
// to be synced, as ever.
TEST(SyscallCount, DotIsSyncedThroughTheLockOnlyWhileItIsTheLockedDirectory) {
    struct Case {
        std::vector<std::string> calls;  // of the disk, in order
        int steps;  // how many calls that is
        long opens;  // of "."
        const char* synced;  // the directory fsync reached, below the test's
    };
    for (const Case& c :
         {Case{{"lock", ".", "sync", "."}, 2, 1, ""}, Case{{"lock", ".", "unlock", "sync", "."}, 3, 2, ""},
          Case{{"lock", ".", "enter", "sub", "sync", "."}, 3, 2, "/sub"}}) {
        TempDir dir;
        TempDir logDir;
        std::filesystem::create_directory(dir / "sub");
        const std::string log = logDir / "calls.log";
        RunResult r = test::runPreloaded(DATCONV_DISK_CALL, c.calls, dir.path(),
                                         {{"DATCONV_CALLS_LOG", log}, {"DATCONV_CALLS_TRACE", "open,fsync"}});
        std::string joined;
        for (const std::string& word : c.calls) joined += word + " ";
        std::string allDone;
        for (int i = 0; i < c.steps; ++i) allDone += "0 0\n";
        EXPECT_EQ(r.exitCode, 0) << joined << r.err;
        EXPECT_EQ(r.out, allDone) << joined;
        const std::vector<Call> calls = readLog(log);
        const long opens =
            std::count_if(calls.begin(), calls.end(), [](const Call& x) { return x[0] == "open" && x[1] == "."; });
        EXPECT_EQ(opens, c.opens) << joined << "\n" << readFile(log);
        const std::vector<Call> syncs{{"fsync", canonical(dir.path()) + c.synced, "0"}};
        std::vector<Call> logged;
        std::copy_if(calls.begin(), calls.end(), std::back_inserter(logged),
                     [](const Call& x) { return x[0] == "fsync"; });
        EXPECT_EQ(logged, syncs) << joined << "\n" << readFile(log);
    }
}

// So is a listing of "." through the lock's descriptor, each from the first
// entry; otherwise the directory is opened to be listed.
TEST(SyscallCount, DotIsListedThroughTheLockOnlyWhileItIsTheLockedDirectory) {
    struct Case {
        std::vector<std::string> calls;  // of the disk, in order
        const char* out;  // their outcomes, each find's spellings after it
        long opens;  // of "."
        std::vector<std::string> listed;  // the directories read from the top, below the test's
    };
    const std::vector<Case> cases{
        {{"find", ".", "data.dat"}, "0 0 DATA.DAT\n", 1, {""}},
        {{"lock", ".", "find", ".", "data.dat"}, "0 0\n0 0 DATA.DAT\n", 1, {""}},
        {{"lock", ".", "find", ".", "data.dat", "find", ".", "data.dat"},
         "0 0\n0 0 DATA.DAT\n0 0 DATA.DAT\n",
         1,
         {"", ""}},
        {{"lock", ".", "unlock", "find", ".", "data.dat"}, "0 0\n0 0\n0 0 DATA.DAT\n", 2, {""}},
        {{"lock", ".", "enter", "sub", "find", ".", "data.dat"}, "0 0\n0 0\n0 0 Data.Dat\n", 2, {"/sub"}},
    };
    for (const Case& c : cases) {
        TempDir dir;
        TempDir logDir;
        test::writeFile(dir / "DATA.DAT", "d");
        std::filesystem::create_directory(dir / "sub");
        test::writeFile(dir / "sub/Data.Dat", "d");
        const std::string log = logDir / "calls.log";
        RunResult r = test::runPreloaded(DATCONV_DISK_CALL, c.calls, dir.path(),
                                         {{"DATCONV_CALLS_LOG", log}, {"DATCONV_CALLS_TRACE", "open,getdents64"}});
        std::string joined;
        for (const std::string& word : c.calls) joined += word + " ";
        EXPECT_EQ(r.exitCode, 0) << joined << r.err;
        EXPECT_EQ(r.out, c.out) << joined;
        const std::vector<Call> calls = readLog(log);
        const long opens =
            std::count_if(calls.begin(), calls.end(), [](const Call& x) { return x[0] == "open" && x[1] == "."; });
        EXPECT_EQ(opens, c.opens) << joined << "\n" << readFile(log);
        std::vector<std::string> listed;
        for (const Call& x : calls)
            if (x[0] == "getdents64" && x[2] == "0") listed.push_back(x[1]);
        std::vector<std::string> expected;
        for (const std::string& below : c.listed) expected.push_back(canonical(dir.path()) + below);
        EXPECT_EQ(listed, expected) << joined << "\n" << readFile(log);
    }
}

}  // namespace
}  // namespace datconv
