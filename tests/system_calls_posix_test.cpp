// The POSIX disk seen at the system call: the real program, or one disk call,
// run with the call interposer preloaded, which logs the file calls it is
// asked to and fails or races one of them.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/disk.h"
#include "tests/data_set.h"
#include "tests/preloaded_run_posix.h"
#include "tests/test_support.h"

namespace datconv {
namespace {

using test::Call;
using test::DataSet;
using test::find;
using test::lastPart;
using test::PreloadedRun;
using test::readFile;
using test::readLog;
using test::runPreloaded;
using test::RunResult;
using test::TempDir;

std::string report(const std::string& message, const std::string& where) {
    return "\r\n" + message + " in module " + where + "\r\n";
}

TEST(SystemCalls, TheWorkFileAndTheDirectoryReachTheDiskAroundTheRenameAndTheDeletion) {
    PreloadedRun run;
    RunResult r = run.datconv({{"DATCONV_CALLS_TRACE", "fsync,fdatasync,rename,unlink"}});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    ASSERT_EQ(run.data.stateOf(run.dir.path()), DataSet::State::converted);

    const std::string dir = std::filesystem::canonical(run.dir.path()).string();
    const std::vector<Call> calls = readLog(run.log());
    auto synced = [](const std::string& path) {
        return [path](const Call& c) {
            return (c[0] == "fsync" || c[0] == "fdatasync") && c.size() == 3 && c[1] == path && c[2] == "0";
        };
    };
    const std::size_t rename = find(calls, 0, [](const Call& c) {
        return c[0] == "rename" && c.size() == 4 && lastPart(c[1]) == "data.tmp" && lastPart(c[2]) == "data.dat" &&
               c[3] == "0";
    });
    ASSERT_LT(rename, calls.size()) << readFile(run.log());
    // The file that becomes data.dat, synced while it is still data.tmp.
    EXPECT_LT(find(calls, 0, synced(dir + "/data.tmp")), rename) << readFile(run.log());
    const std::size_t renameSynced = find(calls, rename, synced(dir));
    const std::size_t removal = find(calls, rename, [](const Call& c) {
        return c[0] == "unlink" && c.size() == 3 && lastPart(c[1]) == "comm.dat" && c[2] == "0";
    });
    EXPECT_LT(renameSynced, removal) << readFile(run.log());
    ASSERT_LT(removal, calls.size()) << readFile(run.log());
    EXPECT_LT(find(calls, removal, synced(dir)), calls.size()) << readFile(run.log());
}

// Another user of a shared directory makes data.tmp a link to a file of
// their choosing in the instant between the program's removal of the name
// and its creation of the work file. The name is removed only when it is
// taken, so an earlier run has left a data.tmp.
TEST(SystemCalls, ALinkPlantedBetweenTheRemovalAndTheCreationOfTheWorkFileIsNotFollowed) {
    PreloadedRun run;
    test::writeFile(run.dir / "data.tmp", "left by an earlier run");
    TempDir elsewhere;
    const std::string victim = elsewhere / "victim";
    test::writeFile(victim, "not to be overwritten");
    RunResult r = run.datconv({{"DATCONV_CALLS_TRACE", "unlink,open"}, {"DATCONV_CALLS_PLANT", "data.tmp:" + victim}});

    // The link really came between the two calls.
    const std::vector<Call> calls = readLog(run.log());
    const std::size_t removal = find(calls, 0, [](const Call& c) { return c[0] == "unlink" && c[1] == "data.tmp"; });
    ASSERT_LT(removal, calls.size()) << readFile(run.log());
    const std::size_t creation = find(calls, removal, [](const Call& c) { return c[0] == "open"; });
    ASSERT_LT(creation, calls.size()) << readFile(run.log());
    EXPECT_EQ(calls[creation], (Call{"open", "data.tmp", "-1", std::to_string(EEXIST)}));

    EXPECT_EQ(readFile(victim), "not to be overwritten");
    EXPECT_EQ(r.exitCode, 255);
    EXPECT_EQ(r.out, report("File already exists", "RECFILES at address 0001:0000"));
    EXPECT_EQ(r.err, "datconv: data.tmp: cannot create: File exists\n");
    EXPECT_EQ(run.data.stateOf(run.dir.path()), DataSet::State::oldIntact);
    std::error_code ec;
    EXPECT_EQ(std::filesystem::read_symlink(run.dir / "data.tmp", ec).string(), victim);
}

// flock on an NFS mount answers EBADF for a descriptor not open for writing,
// as the directory's always is: a disk without locks, not a failure.
TEST(SystemCalls, ALockRefusedWithEbadfAsOnNfsIsNoLockAtAll) {
    PreloadedRun run;
    RunResult r =
        run.datconv({{"DATCONV_CALLS_TRACE", "flock"}, {"DATCONV_CALLS_FAIL", "flock:" + std::to_string(EBADF)}});
    const std::vector<Call> calls = readLog(run.log());
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls[0],
              (Call{"flock", std::filesystem::canonical(run.dir.path()).string(), "-1", std::to_string(EBADF)}));
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(run.data.stateOf(run.dir.path()), DataSet::State::converted);
}

// A file system that stores no modes or owners says so in one of these
// ways; the conversion goes on without them.
TEST(SystemCalls, ModesAndOwnersTheFileSystemCannotStoreDoNotStopTheRun) {
    if (::geteuid() != 0) GTEST_SKIP() << "a data.dat of another owner needs root to set up";
    struct Case {
        const char* call;
        int err;
    };
    for (const Case& c : {Case{"fchmod", ENOSYS}, Case{"fchmod", EOPNOTSUPP}, Case{"fchmod", EPERM},
                          Case{"fchown", ENOSYS}, Case{"fchown", EOPNOTSUPP}, Case{"fchown", EPERM}}) {
        PreloadedRun run;
        // Another owner, so that the owner is set too.
        ASSERT_EQ(::chown((run.dir / "data.dat").c_str(), 65534, 65534), 0);
        const std::string call = c.call;
        RunResult r =
            run.datconv({{"DATCONV_CALLS_TRACE", call}, {"DATCONV_CALLS_FAIL", call + ":" + std::to_string(c.err)}});
        const std::vector<Call> calls = readLog(run.log());
        ASSERT_EQ(calls.size(), 1u) << c.call << " " << c.err << "\n" << readFile(run.log());
        EXPECT_EQ(calls[0].back(), std::to_string(c.err)) << c.call;
        EXPECT_EQ(r.exitCode, 0) << c.call << " " << c.err << "\n" << r.out << r.err;
        EXPECT_EQ(run.data.stateOf(run.dir.path()), DataSet::State::converted) << c.call << " " << c.err;
    }
}

// The same EPERM is a refusal, not the file system's limit, for a user
// without the right to give files away: the owner cannot be kept.
TEST(SystemCalls, AnOrdinaryUserIsStillRefusedAnotherOwner) {
    if (::geteuid() != 0) GTEST_SKIP() << "a data.dat of another owner needs root to set up";
    TempDir dir;
    DataSet data = DataSet::sample(3);
    data.place(dir.path());
    ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
    ASSERT_EQ(::chmod((dir / "data.dat").c_str(), 0666), 0);
    ASSERT_EQ(::chmod((dir / "comm.dat").c_str(), 0666), 0);
    ASSERT_EQ(::chown((dir / "data.dat").c_str(), 65533, 65533), 0);
    const test::ProgramForAnyone program(DATCONV_BINARY);
    for (const std::string& d : {std::filesystem::path(dir.path()).parent_path().string(),
                                 std::filesystem::path(program.path()).parent_path().string()})
        if (!test::reachableByAnyone(d)) GTEST_SKIP() << "an ordinary user cannot enter " << d;
    RunResult r = test::run(program.path(), {}, dir.path(), 65534);
    EXPECT_EQ(r.exitCode, 255);
    EXPECT_EQ(r.out, report("Path/File access error", "RECFILES at address 010D:0000"));
    EXPECT_EQ(r.err, "datconv: data.tmp: cannot set owner: Operation not permitted\n");
    EXPECT_EQ(data.stateOf(dir.path()), DataSet::State::oldIntact);
}

// Just before the rename and the deletion the disk looks at the name once
// more (DOS refused a read-only one); a look that fails is the failure.
TEST(SystemCalls, AFailingLookAtTheNameStopsTheReplacementAndTheDeletion) {
    struct Case {
        std::vector<std::string> args;  // of the disk call
        const char* looked;  // the name whose lstat fails
        int err;
        DiskCause cause;
    };
    for (const Case& c : {Case{{"replace", "data.tmp", "data.dat"}, "data.dat", EIO, DiskCause::ioError},
                          Case{{"replace", "data.tmp", "data.dat"}, "data.dat", EACCES, DiskCause::accessDenied},
                          Case{{"remove", "comm.dat"}, "comm.dat", EIO, DiskCause::ioError},
                          Case{{"remove", "comm.dat"}, "comm.dat", EACCES, DiskCause::accessDenied}}) {
        TempDir dir;
        TempDir logDir;
        test::writeFile(dir / "data.tmp", "new");
        test::writeFile(dir / "data.dat", "old");
        test::writeFile(dir / "comm.dat", "comm");
        RunResult r = runPreloaded(DATCONV_DISK_CALL, c.args, dir.path(),
                                   {{"DATCONV_CALLS_LOG", logDir / "calls.log"},
                                    {"DATCONV_CALLS_TRACE", "lstat"},
                                    {"DATCONV_CALLS_FAIL", "lstat:" + std::to_string(c.err) + ":" + c.looked}});
        const std::vector<Call> calls = readLog(logDir / "calls.log");
        ASSERT_FALSE(calls.empty()) << c.args[0];
        EXPECT_EQ(calls[0], (Call{"lstat", c.looked, "-1", std::to_string(c.err)}));
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.out, std::to_string(static_cast<int>(c.cause)) + " " + std::to_string(c.err) + "\n")
            << c.args[0] << " " << c.err;
        EXPECT_EQ(readFile(dir / "data.tmp"), "new") << c.args[0] << " " << c.err;
        EXPECT_EQ(readFile(dir / "data.dat"), "old") << c.args[0] << " " << c.err;
        EXPECT_EQ(readFile(dir / "comm.dat"), "comm") << c.args[0] << " " << c.err;
    }
}

}  // namespace
}  // namespace datconv
