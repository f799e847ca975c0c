// A disk too small for the new data.dat: a reservation refused for lack of
// room stops the run before the first record; a disk that fills all the
// same stops it at the record that did not fit, and the screen and its log
// claim nothing past that record. Either way data.tmp is taken back and the
// disk is as it was.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "pass/failure.h"
#include "pass/pass_observer.h"
#include "tests/data_set.h"
#include "tests/faulty_disk.h"
#include "tests/hooked_run_posix.h"
#include "tests/test_support.h"

namespace datconv {
namespace {

using test::DataSet;
using test::Fault;
using test::TempDir;

constexpr int kNewRecord = 1743;

std::string fullReport(long long record) {
    char address[8];
    std::snprintf(address, sizeof address, "%04llX", record);
    return "\r\nDisk full in module RECFILES at address 0104:" + std::string(address) + "\r\n";
}

std::string fullLine(long long record) {
    return "datconv: data.tmp: cannot write record " + std::to_string(record) + ": No space left on device\n";
}

// Standard output is not a terminal here, so the status lines go there.
std::string statusLines(int last, int count) {
    std::string lines;
    for (int n = 1; n <= last; ++n)
        lines += "Converting Record  " + std::to_string(n) + "  of  " + std::to_string(count) + " \r\n";
    return lines;
}

// What the screen was told last.
struct LastShown : PassObserver {
    int started = 0, loaded = 0;
    void passStarted() override {}
    void recordStarted(std::int16_t n, std::int16_t) override { started = n; }
    void recordLoaded(std::int16_t n, std::int16_t) override { loaded = n; }
    void passFinished() override {}
};

// A tmpfs of 1 MiB, mounted for the test and gone after it.
class SmallDisk {
public:
    SmallDisk() : path_(dir_ / "disk") {
        ::mkdir(path_.c_str(), 0700);
        if (::mount("tmpfs", path_.c_str(), "tmpfs", 0, "size=1m,mode=0700") != 0) error_ = std::strerror(errno);
    }
    ~SmallDisk() {
        if (error_.empty()) ::umount2(path_.c_str(), MNT_DETACH);
    }
    const std::string& error() const { return error_; }  // empty when mounted
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }
    long long freeBytes() const {
        struct statvfs st {};
        return ::statvfs(path_.c_str(), &st) == 0 ? static_cast<long long>(st.f_bavail) * st.f_frsize : -1;
    }

private:
    TempDir dir_;
    std::string path_;
    std::string error_;
};

// 400 records: the old files take half of the disk, the new data.dat
// would need 697,200 bytes of the 516,096 left.
const DataSet& dataSet() {
    static const DataSet data = DataSet::sample(400, 3);
    return data;
}

TEST(FullDisk, AWorkFileThatCannotBeReservedStopsTheRunBeforeTheFirstRecord) {
    SmallDisk disk;
    if (!disk.error().empty()) GTEST_SKIP() << "cannot mount a tmpfs (needs root): " << disk.error();
    dataSet().place(disk.path());
    auto r = test::run(DATCONV_BINARY, {}, disk.path());
    EXPECT_EQ(r.exitCode, 255);
    EXPECT_EQ(r.out, fullReport(1));
    EXPECT_EQ(r.err, fullLine(1));
    EXPECT_FALSE(test::exists(disk / "data.tmp"));
    EXPECT_EQ(dataSet().stateOf(disk.path()), DataSet::State::oldIntact);
}

// Where nothing can be reserved (the preloaded hooks refuse it as a file
// system without reservations does), the disk fills at the record whose
// bytes pass the free space measured before the run.
TEST(FullDisk, ADiskThatFillsDuringTheRunShowsNoRecordPastTheFailedOne) {
    SmallDisk disk;
    if (!disk.error().empty()) GTEST_SKIP() << "cannot mount a tmpfs (needs root): " << disk.error();
    dataSet().place(disk.path());
    const long long free = disk.freeBytes();
    const long long record = free / kNewRecord + 1;
    ASSERT_LT(record, 400) << free;
    TempDir scratch;
    test::HookedRun run(disk.path(), {{"DATCONV_NO_RESERVATIONS", "1"}}, scratch);
    const auto r = run.finish();
    EXPECT_EQ(r.exitCode, 255);
    EXPECT_EQ(r.out, statusLines(static_cast<int>(record), 400) + fullReport(record));
    EXPECT_EQ(r.err, fullLine(record));
    EXPECT_FALSE(test::exists(disk / "data.tmp"));
    EXPECT_EQ(dataSet().stateOf(disk.path()), DataSet::State::oldIntact);
    EXPECT_EQ(disk.freeBytes(), free);
}

TEST(FullDisk, AReservationRefusedForLackOfRoomIsAFullDiskAtRecordOne) {
    const DataSet data = DataSet::sample(3);
    for (int err : {ENOSPC, EDQUOT}) {
        SCOPED_TRACE(strerrorname_np(err));
        TempDir dir;
        data.place(dir.path());
        Fault fault;
        fault.reserveCode = err;
        test::FaultyDisk faulty(fault);
        LastShown shown;
        auto failure = test::passIn(dir.path(), faulty, &shown);
        ASSERT_TRUE(failure);
        const auto end = test::endOfRun(failure);
        EXPECT_EQ(end.out, fullReport(1));
        EXPECT_EQ(end.err, "datconv: data.tmp: cannot write record 1: " + std::string(std::strerror(err)) + "\n");
        EXPECT_EQ(shown.started, 0);
        for (const auto& call : faulty.log()) EXPECT_NE(call.op, "writeAt");
        EXPECT_FALSE(test::exists(dir / "data.tmp"));
        EXPECT_EQ(data.stateOf(dir.path()), DataSet::State::oldIntact);
    }
}

// A write fails for lack of room: with no reservation each record is
// stored before the next is shown; with one, a batch that fails takes the
// screen back to its first record not stored.
TEST(FullDisk, TheScreensLastRecordIsTheOneReported) {
    const DataSet data = DataSet::sample(1500);  // several batches of writes
    struct Case {
        const char* what;
        long reserveCode;
        int nthWrite;
    } cases[] = {{"no reservation, the 5th write", EOPNOTSUPP, 5}, {"reserved, the 2nd batch", 0, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fault clean;
        clean.reserveCode = c.reserveCode;
        test::FaultyDisk probe(clean);
        TempDir probeDir;
        data.place(probeDir.path());
        ASSERT_FALSE(test::passIn(probeDir.path(), probe));
        int at = 0;
        long long offset = -1;
        for (std::size_t i = 0, n = 0; i < probe.log().size() && !at; ++i)
            if (probe.log()[i].op == "writeAt" && ++n == static_cast<std::size_t>(c.nthWrite))
                at = static_cast<int>(i) + 1, offset = probe.log()[i].offset;
        ASSERT_GT(at, 0);
        const long long record = offset / kNewRecord + 1;
        // Without a reservation each write is one record.
        if (c.reserveCode != 0) {
            EXPECT_EQ(record, c.nthWrite);
        } else {
            ASSERT_GT(record, 2) << "this disk reserved nothing: the writes were not batched";
        }

        TempDir dir;
        data.place(dir.path());
        Fault fault{Fault::error, at, ENOSPC};
        fault.reserveCode = c.reserveCode;
        test::FaultyDisk faulty(fault);
        LastShown shown;
        const auto end = test::endOfRun(test::passIn(dir.path(), faulty, &shown));
        EXPECT_EQ(end.out, fullReport(record));
        EXPECT_EQ(end.err, fullLine(record));
        EXPECT_EQ(shown.started, record);
        EXPECT_EQ(shown.loaded, record);
        EXPECT_FALSE(test::exists(dir / "data.tmp"));
        EXPECT_EQ(data.stateOf(dir.path()), DataSet::State::oldIntact);
    }
}

}  // namespace
}  // namespace datconv
