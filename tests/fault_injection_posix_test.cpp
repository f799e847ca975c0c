// Every file operation of a small run fails in turn: the run must end with
// exit status 255 and the exact report and standard-error line of that
// operation (or succeed, where the fault is one it rides over), and leave
// the files in a state that loses nothing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "pass/conversion_pass.h"
#include "pass/disk_messages.h"
#include "pass/failure_messages.h"
#include "tests/data_set.h"
#include "tests/faulty_disk.h"
#include "tests/test_support.h"

namespace datconv {
namespace {

using test::Call;
using test::DataSet;
using test::Fault;

constexpr int kRecords = 3;

// What each call of a clean three-record pass is and where its failure is
// reported. kind: the operation the report names; writes: a call that
// stores data (EIO there is a device fault, ENOSPC a full disk).
struct Expected {
    Call call;
    const char* address;  // "" when the run rides over the failure
    DiskOp kind;
    const char* file;  // as the standard-error line names it
    bool writes = false;
    // After the rename: data.dat is converted, and comm.dat is left for the
    // user to delete, which the report and the line say.
    bool leavesComm = false;
};

// What a failure after the rename adds to the report and to the line.
constexpr const char* kLeftOverNote = "data.dat is converted; delete comm.dat, which is left over.\r\n";
constexpr const char* kLeftOverLine = "; data.dat is converted, delete comm.dat\n";

// The report a run that failed at x with message ends with.
std::string reportAt(const Expected& x, const std::string& message, const std::string& address) {
    return test::report(message, address) + (x.leavesComm ? kLeftOverNote : "");
}

const std::vector<Expected>& passCalls() {
    static const std::vector<Expected> calls{
        {{"lockDirectory", "."}, "RECFILES 000B:0000", DiskOp::lock, "."},
        {{"status", "."}, "RECFILES 000A:0000", DiskOp::status, "."},
        {{"findNames", ". data.dat comm.dat data.tmp"}, "RECFILES 000C:0000", DiskOp::find, "."},
        {{"statusFollowing", "data.dat"}, "RECFILES 000A:0000", DiskOp::status, "data.dat"},
        {{"statusFollowing", "comm.dat"}, "RECFILES 000A:0000", DiskOp::status, "comm.dat"},
        {{"createWorkFile", "data.tmp"}, "RECFILES 0001:0000", DiskOp::create, "data.tmp"},
        {{"status", "data.tmp"}, "RECFILES 010A:0000", DiskOp::status, "data.tmp"},
        {{"openRecordFile", "data.dat"}, "RECFILES 0202:0000", DiskOp::open, "data.dat"},
        {{"openRecordFile", "comm.dat"}, "RECFILES 0302:0000", DiskOp::open, "comm.dat"},
        {{"keepPermissions", "data.tmp"}, "RECFILES 0109:0000", DiskOp::permissions, "data.tmp"},
        {{"readAt", "comm.dat", 0}, "RECFILES 0303:0001", DiskOp::read, "comm.dat"},
        {{"readAt", "data.dat", 0}, "RECFILES 0203:0001", DiskOp::read, "data.dat"},
        {{"writeAt", "data.tmp", 0}, "RECFILES 0104:0001", DiskOp::write, "data.tmp", true},
        {{"sync", "data.tmp"}, "RECFILES 0105:0000", DiskOp::sync, "data.tmp", true},
        {{"status", "data.tmp"}, "RECFILES 010A:0000", DiskOp::status, "data.tmp"},  // what was written
        {{"close", "data.tmp"}, "RECFILES 0106:0000", DiskOp::close, "data.tmp", true},
        {{"close", "data.dat"}, "RECFILES 0206:0000", DiskOp::close, "data.dat", true},
        {{"close", "comm.dat"}, "RECFILES 0306:0000", DiskOp::close, "comm.dat", true},
        {{"statusFollowing", "data.dat"}, "RECFILES 000A:0000", DiskOp::status, "data.dat"},
        {{"statusFollowing", "comm.dat"}, "RECFILES 000A:0000", DiskOp::status, "comm.dat"},
        {{"status", "data.tmp"}, "RECFILES 000A:0000", DiskOp::status, "data.tmp"},
        {{"replace", "data.tmp data.dat"}, "RECFILES 0008:0000", DiskOp::rename, "data.tmp"},
        {{"syncDirectory", "."}, "RECFILES 0005:0000", DiskOp::sync, ".", true, true},
        {{"statusFollowing", "comm.dat"}, "RECFILES 000A:0000", DiskOp::status, "comm.dat", false, true},
        {{"remove", "comm.dat"}, "RECFILES 0007:0000", DiskOp::remove, "comm.dat", false, true},
        {{"syncDirectory", "."}, "RECFILES 0005:0000", DiskOp::sync, ".", true},
        {{"close", "."}, "", DiskOp::close, "."},  // the lock, given back
    };
    return calls;
}

using test::report;

test::RunResult runWithFault(const DataSet& data, const test::TempDir& dir, Fault fault) {
    data.place(dir.path());
    return test::runPassWithFault(dir.path(), std::move(fault));
}

TEST(FaultInjection, TheCallsOfAPassAreTheModelsCalls) {
    const DataSet data = DataSet::sample(kRecords);
    test::TempDir dir;
    data.place(dir.path());
    std::vector<Call> calls = test::callsOfAPass(dir.path());
    ASSERT_EQ(calls.size(), passCalls().size());
    for (std::size_t i = 0; i < calls.size(); ++i) EXPECT_EQ(calls[i], passCalls()[i].call) << "call " << i + 1;
}

// SIGKILL cannot tell whether data reached the disk: the order of the
// durable steps is read from the calls. data.tmp is written in full and
// synced before it is renamed; the rename is synced before comm.dat is
// deleted, and the deletion is synced too.
TEST(FaultInjection, DurableStepsComeInOrder) {
    const DataSet data = DataSet::sample(1500);  // several writes
    test::TempDir dir;
    data.place(dir.path());
    std::vector<Call> calls = test::callsOfAPass(dir.path());
    ASSERT_EQ(data.stateOf(dir.path()), DataSet::State::converted);
    auto first = [&](const Call& c, std::size_t from = 0) {
        for (std::size_t i = from; i < calls.size(); ++i)
            if (calls[i].op == c.op && calls[i].file == c.file) return i;
        return calls.size();
    };
    std::size_t lastWrite = 0, writes = 0;
    for (std::size_t i = 0; i < calls.size(); ++i)
        if (calls[i].op == "writeAt" && calls[i].file == "data.tmp") lastWrite = i, ++writes;
    ASSERT_GT(writes, 1u);
    std::size_t syncWork = first({"sync", "data.tmp"});
    std::size_t rename = first({"replace", "data.tmp data.dat"});
    std::size_t syncRename = first({"syncDirectory", "."}, rename);
    std::size_t unlinkComm = first({"remove", "comm.dat"});
    std::size_t syncUnlink = first({"syncDirectory", "."}, unlinkComm);
    EXPECT_LT(lastWrite, syncWork);
    EXPECT_LT(syncWork, rename);
    EXPECT_LT(rename, syncRename);
    EXPECT_LT(syncRename, unlinkComm);
    EXPECT_LT(unlinkComm, syncUnlink);
    EXPECT_LT(syncUnlink, calls.size());
}

// A device error and a full disk at every call: the exact report, the line
// on standard error naming the file and the system's text, and no loss.
TEST(FaultInjection, EveryCallReportsItsOwnFailure) {
    const DataSet data = DataSet::sample(kRecords);
    struct Errno {
        int err;
        const char* forWrites;
        const char* forOthers;
    } errnos[] = {{EIO, "Device fault", "Device I/O error"}, {ENOSPC, "Disk full", "Too many files"}};
    for (const Errno& e : errnos) {
        for (std::size_t i = 0; i < passCalls().size(); ++i) {
            const Expected& x = passCalls()[i];
            SCOPED_TRACE("call " + std::to_string(i + 1) + " " + x.call.op + " " + x.call.file + ": " +
                         std::strerror(e.err));
            test::TempDir dir;
            auto r = runWithFault(data, dir, {Fault::error, static_cast<int>(i) + 1, e.err});
            auto state = data.stateOf(dir.path());
            if (*x.address == '\0') {
                EXPECT_EQ(r.exitCode, 0) << r.out;
                EXPECT_EQ(state, DataSet::State::converted);
                continue;
            }
            EXPECT_EQ(r.exitCode, 255);
            EXPECT_EQ(r.out, reportAt(x, x.writes ? e.forWrites : e.forOthers, x.address));
            EXPECT_EQ(r.err.rfind("datconv: " + std::string(x.file) + ": ", 0), 0u) << r.err;
            EXPECT_TRUE(
                r.err.ends_with(std::string(": ") + std::strerror(e.err) + (x.leavesComm ? kLeftOverLine : "\n")))
                << r.err;
            EXPECT_NE(state, DataSet::State::broken) << toString(state);
        }
    }
}

// Errnos that send the run another way, by call and errno: where the
// failure is reported then and with which message (address "" for a run
// that rides over it). Any other fault is reported at the call's own
// address with the message of its operation.
struct Outcome {
    std::string address;
    std::string message;
};
Outcome outcomeOf(const Expected& x, std::size_t index, int err) {
    const Call& call = x.call;
    const DiskCause cause = causeOf(x.kind, err);
    if (call.op == "lockDirectory" && cause == DiskCause::sharingViolation)  // another run
        return {"CONVPASS 0001:0000", "Permission denied"};
    if (call.op == "lockDirectory" && cause == DiskCause::unsupported) return {};  // no locks here: goes on
    // The directory cannot be listed: the lower-case names are looked up.
    if (call == Call{"findNames", ". data.dat comm.dat data.tmp"} && cause == DiskCause::accessDenied) return {};
    if (call.op == "statusFollowing" && cause == DiskCause::fileNotFound && index > 14)
        return {"CONVPASS 0009:0000", "Permission denied"};  // gone after the loop: changed by another program
    return {x.address, std::string(failureMessage(x.kind, cause))};
}

class EveryErrno : public ::testing::TestWithParam<int> {};

TEST_P(EveryErrno, IsReportedAsItsOperationsMessage) {
    const int err = GetParam();
    const DataSet data = DataSet::sample(kRecords);
    for (std::size_t i = 0; i < passCalls().size(); ++i) {
        const Expected& x = passCalls()[i];
        test::TempDir dir;
        auto r = runWithFault(data, dir, {Fault::error, static_cast<int>(i) + 1, err});
        auto state = data.stateOf(dir.path());
        SCOPED_TRACE("call " + std::to_string(i + 1) + " " + x.call.op + " " + x.call.file + ": " + toString(state) +
                     " output " + r.out);
        Outcome expected = *x.address ? outcomeOf(x, i, err) : Outcome{};
        if (expected.address.empty()) {
            EXPECT_EQ(r.exitCode, 0);
            EXPECT_EQ(state, DataSet::State::converted);
            continue;
        }
        EXPECT_EQ(r.exitCode, 255);
        EXPECT_EQ(r.out, expected.address == x.address ? reportAt(x, expected.message, expected.address)
                                                       : report(expected.message, expected.address));
        EXPECT_NE(state, DataSet::State::broken);
    }
}

INSTANTIATE_TEST_SUITE_P(ErrnoTable, EveryErrno,
                         ::testing::Values(EACCES, EPERM, EISDIR, ELOOP, EROFS, ETXTBSY, EBUSY, EAGAIN, EEXIST,
                                           ENOTEMPTY, EXDEV, EMFILE, ENFILE, EFBIG, ENAMETOOLONG, ENOMEDIUM, ENXIO,
                                           ENODEV, EMEDIUMTYPE, ENOENT, ENOTDIR, ENOSPC, EDQUOT, EIO, EINVAL),
                         [](const auto& info) { return std::string(strerrorname_np(info.param)); });

// A read or write that moves fewer bytes than the file holds or was asked
// is not the end of the file: the rest is asked for again.
TEST(ShortTransfers, AreNotTheEndOfTheFile) {
    const DataSet data = DataSet::sample(kRecords);
    for (std::size_t i = 0; i < passCalls().size(); ++i) {
        const std::string& op = passCalls()[i].call.op;
        if (op != "readAt" && op != "writeAt") continue;
        test::TempDir dir;
        auto r = runWithFault(data, dir, {Fault::shortTransfer, static_cast<int>(i) + 1, 0});
        EXPECT_EQ(r.exitCode, 0) << "call " << i + 1 << ": " << r.out;
        EXPECT_EQ(data.stateOf(dir.path()), DataSet::State::converted) << "call " << i + 1;
    }
}

// Interrupted transfers, opens, the lock and the directory sync are asked
// again and the run succeeds; an interrupted close has closed the file all
// the same (Linux frees the descriptor first) and is no failure; any other
// interrupted call is a failure like any other.
TEST(ShortTransfers, InterruptedCallsAreRetried) {
    const DataSet data = DataSet::sample(kRecords);
    for (std::size_t i = 0; i < passCalls().size(); ++i) {
        const Expected& x = passCalls()[i];
        SCOPED_TRACE("call " + std::to_string(i + 1) + " " + x.call.op + " " + x.call.file);
        test::TempDir dir;
        auto r = runWithFault(data, dir, {Fault::error, static_cast<int>(i) + 1, EINTR});
        auto state = data.stateOf(dir.path());
        const std::string& op = x.call.op;
        if (op == "readAt" || op == "writeAt" || op == "createWorkFile" || op == "openRecordFile" ||
            op == "lockDirectory" || op == "syncDirectory" || op == "close" || *x.address == '\0') {
            EXPECT_EQ(r.exitCode, 0) << r.out;
            EXPECT_EQ(state, DataSet::State::converted);
        } else {
            EXPECT_EQ(r.exitCode, 255);
            EXPECT_EQ(r.out, reportAt(x, std::string(failureMessage(x.kind, DiskCause::interrupted)), x.address));
            EXPECT_NE(state, DataSet::State::broken);
        }
    }
}

// The call of a clean pass over data that is c, counted from 1, and its log.
struct Found {
    int at = 0;
    std::vector<Call> calls;
};
Found firstCall(const DataSet& data, const Call& c, int nth = 1) {
    test::TempDir dir;
    data.place(dir.path());
    Found f{0, test::callsOfAPass(dir.path())};
    for (std::size_t i = 0; i < f.calls.size() && !f.at; ++i)
        if (f.calls[i].op == c.op && f.calls[i].file == c.file && --nth == 0) f.at = static_cast<int>(i) + 1;
    return f;
}

// A reservation is a hint: a file system that cannot reserve, or fails to,
// still gets its records written.
TEST(Reservations, AFailedReservationStillConverts) {
    const DataSet data = DataSet::sample(kRecords);
    for (int err : {EOPNOTSUPP, EIO}) {
        test::TempDir dir;
        data.place(dir.path());
        test::Fault fault;
        fault.reserveCode = err;
        test::FaultyDisk disk(fault);
        auto failure = test::passIn(dir.path(), disk);
        EXPECT_FALSE(failure) << strerrorname_np(err) << ": " << failure->message;
        EXPECT_EQ(disk.reservations(), 1) << strerrorname_np(err);
        EXPECT_EQ(data.stateOf(dir.path()), DataSet::State::converted) << strerrorname_np(err);
    }
}

// A write that stores nothing and names no error has found no room: "Disk
// full" for the first record it did not store, the first and a later batch.
TEST(ShortTransfers, AWriteThatStoresNothingIsADiskFull) {
    const DataSet data = DataSet::sample(1500);  // several batches of writes
    for (int nth : {1, 2}) {
        const Found write = firstCall(data, {"writeAt", "data.tmp"}, nth);
        ASSERT_GT(write.at, 0) << nth;
        const long long offset = write.calls[static_cast<std::size_t>(write.at) - 1].offset;
        const long long record = offset / 1743 + 1;
        ASSERT_EQ(record > 1, nth > 1);
        test::TempDir dir;
        auto r = runWithFault(data, dir, {Fault::nothingWritten, write.at});
        char address[16];
        std::snprintf(address, sizeof address, "%04llX", record);
        EXPECT_EQ(r.out, report("Disk full", std::string("RECFILES 0104:") + address)) << nth;
        EXPECT_EQ(r.err,
                  "datconv: data.tmp: cannot write record " + std::to_string(record) + ": No space left on device\n");
        EXPECT_EQ(data.stateOf(dir.path()), DataSet::State::oldIntact) << nth;
    }
}

// The old files change between the look and the open (another program
// deletes comm.dat, the open creates it empty): the run is refused and
// takes back every file it made, leaving data.dat as it was.
TEST(FaultInjection, ARefusalAfterTheOpenLeavesNoFileItMade) {
    const DataSet data = DataSet::sample(1);
    const Found open = firstCall(data, {"openRecordFile", "comm.dat"});
    ASSERT_GT(open.at, 0);
    test::TempDir dir;
    data.place(dir.path());
    auto failure =
        test::passWithFault(dir.path(), {Fault::act, open.at, 0, [&] { ::unlink((dir / "comm.dat").c_str()); }});
    ASSERT_TRUE(failure);
    EXPECT_EQ(test::endOfRun(failure).out, report(msg::moreDataRecords.data(), "CONVPASS 0005:0000"));
    EXPECT_EQ(failureLine(failure->message, failure->detail),
              "datconv: data.dat: has 1 records, comm.dat only 0: nothing converted\n");
    EXPECT_EQ(test::readFile(dir / "data.dat"), data.data);
    EXPECT_FALSE(test::exists(dir / "comm.dat"));
    EXPECT_FALSE(test::exists(dir / "data.tmp"));
}

}  // namespace
}  // namespace datconv
