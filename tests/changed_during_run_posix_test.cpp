// Another program changes an old file while a run converts it (the old
// application still open, a sync tool, a user's shell): the run replaces
// and deletes nothing it did not read, and says so; the other program's
// bytes are all still there.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <functional>
#include <thread>

#include "tests/data_set.h"
#include "tests/faulty_disk.h"
#include "tests/hooked_run_posix.h"
#include "tests/literal_model.h"
#include "tests/test_support.h"

namespace datconv {
namespace {

using test::DataSet;
using test::readFile;
using test::TempDir;
using test::writeFile;

constexpr int kRecords = 2000;  // several read windows of each old file

const DataSet& dataSet() {
    static const DataSet data = DataSet::sample(kRecords, 11);
    return data;
}

const std::string kChangedReport = "\r\nPermission denied in module CONVPASS at address 0009:0000\r\n";
const std::string kOthersBytes = "written by another program\r\n";

void appendTo(const std::string& path, const std::string& bytes) {
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
}

// As `mv new name` does: a new file takes the name in one step.
void moveOver(const std::string& path, const std::string& bytes) {
    writeFile(path + ".new", bytes);
    ASSERT_EQ(::rename((path + ".new").c_str(), path.c_str()), 0);
}

// Waits until the file system's clock has moved past the file's last change,
// so that a change of the same size still gets a time of its own.
void waitForTheNextTick(const std::string& path) {
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    for (;;) {
        timespec now{};
        ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
        if (now.tv_sec > st.st_ctim.tv_sec || (now.tv_sec == st.st_ctim.tv_sec && now.tv_nsec > st.st_ctim.tv_nsec))
            return;
        std::this_thread::yield();
    }
}

// One change another program makes, and what the changed file holds after.
struct Change {
    const char* what;
    const char* file;  // data.dat or comm.dat
    std::function<void(const std::string& path)> make;
    std::function<std::string(const std::string& before)> after;
};

const std::vector<Change>& changes() {
    static const std::vector<Change> all{
        {"appending to comm.dat", "comm.dat", [](const std::string& p) { appendTo(p, kOthersBytes); },
         [](const std::string& b) { return b + kOthersBytes; }},
        {"appending to data.dat", "data.dat", [](const std::string& p) { appendTo(p, kOthersBytes); },
         [](const std::string& b) { return b + kOthersBytes; }},
        {"mv-replacing data.dat", "data.dat", [](const std::string& p) { moveOver(p, kOthersBytes); },
         [](const std::string&) { return kOthersBytes; }},
        {"mv-replacing comm.dat", "comm.dat", [](const std::string& p) { moveOver(p, kOthersBytes); },
         [](const std::string&) { return kOthersBytes; }},
        {"truncating comm.dat", "comm.dat", [](const std::string& p) { writeFile(p, ""); },
         [](const std::string&) { return std::string(); }},
        {"rewriting the first record of data.dat in place", "data.dat",
         [](const std::string& p) {
             waitForTheNextTick(p);
             int fd = ::open(p.c_str(), O_WRONLY);
             ASSERT_GE(fd, 0);
             ASSERT_EQ(::pwrite(fd, kOthersBytes.data(), kOthersBytes.size(), 0),
                       static_cast<ssize_t>(kOthersBytes.size()));
             ::close(fd);
         },
         [](const std::string& b) { return kOthersBytes + b.substr(kOthersBytes.size()); }},
    };
    return all;
}

const std::string& before(const Change& c) {
    return std::string(c.file) == "data.dat" ? dataSet().data : dataSet().comm;
}

// The other old file, which nobody changed: as it was.
void expectOtherFileIntact(const TempDir& dir, const Change& c) {
    if (std::string(c.file) == "data.dat")
        EXPECT_EQ(readFile(dir / "comm.dat"), dataSet().comm);
    else
        EXPECT_EQ(readFile(dir / "data.dat"), dataSet().data);
}

// The index of the n-th call of a clean pass that is op on file, from 1.
int callIndex(const std::string& op, const std::string& file, int nth = 1) {
    TempDir dir;
    dataSet().place(dir.path());
    const auto calls = test::callsOfAPass(dir.path());
    for (std::size_t i = 0; i < calls.size(); ++i)
        if (calls[i].op == op && calls[i].file == file && --nth == 0) return static_cast<int>(i) + 1;
    return 0;
}

// Each change made while the loop reads comm.dat's second window, far from
// either end: the run stops before replacing anything.
TEST(ChangedDuringRun, NothingIsReplacedAfterAnOldFileChanged) {
    const int middle = callIndex("readAt", "comm.dat", 2);
    ASSERT_GT(middle, 0);
    for (const Change& c : changes()) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        dataSet().place(dir.path());
        const std::string path = dir / c.file;
        auto r = test::runPassWithFault(dir.path(), {test::Fault::act, middle, 0, [&] { c.make(path); }});
        EXPECT_EQ(r.exitCode, 255);
        EXPECT_EQ(r.out, kChangedReport);
        EXPECT_EQ(r.err, "datconv: " + std::string(c.file) +
                             ": changed by another program during the run; nothing replaced\n");
        EXPECT_EQ(readFile(path), c.after(before(c)));
        expectOtherFileIntact(dir, c);
    }
}

// comm.dat changes once data.dat is replaced: the conversion stands, and
// comm.dat, no longer what was converted, is kept.
TEST(ChangedDuringRun, ACommFileChangedAfterTheRenameIsKept) {
    const int renameSynced = callIndex("syncDirectory", ".", 1);
    ASSERT_GT(renameSynced, callIndex("replace", "data.tmp data.dat"));
    for (const Change& c : changes()) {
        if (std::string(c.file) != "comm.dat") continue;
        SCOPED_TRACE(c.what);
        TempDir dir;
        dataSet().place(dir.path());
        const std::string path = dir / "comm.dat";
        auto r = test::runPassWithFault(dir.path(), {test::Fault::act, renameSynced, 0, [&] { c.make(path); }});
        EXPECT_EQ(r.exitCode, 255);
        EXPECT_EQ(r.out, kChangedReport);
        EXPECT_EQ(
            r.err,
            "datconv: comm.dat: changed by another program during the run; data.dat was converted, comm.dat kept\n");
        EXPECT_EQ(readFile(path), c.after(dataSet().comm));
        EXPECT_EQ(readFile(dir / "data.dat"), model::convert(dataSet().data, dataSet().comm));
        EXPECT_FALSE(test::exists(dir / "data.tmp"));
    }
}

// The real program, held by a preloaded library at its first read past the
// start of a file (the second window of comm.dat) until this process, a
// program other than the run, has made its change.
TEST(ChangedDuringRun, TheRealProgramReplacesNothingAnotherProgramChanged) {
    for (const Change& c : changes()) {
        SCOPED_TRACE(c.what);
        TempDir dir, scratch;
        dataSet().place(dir.path());
        const std::string path = dir / c.file;
        test::HookedRun run(dir.path(), {{"DATCONV_HOLD_DIR", scratch.path()}}, scratch);
        if (!run.waitFor(scratch / "held")) {
            ADD_FAILURE() << "the run ended without reading past a file's start: " << run.finish().out;
            continue;
        }
        c.make(path);
        writeFile(scratch / "go", "");
        const auto r = run.finish();
        EXPECT_EQ(r.exitCode, 255);
        EXPECT_TRUE(r.out.ends_with(kChangedReport)) << r.out.substr(r.out.size() > 200 ? r.out.size() - 200 : 0);
        EXPECT_EQ(r.out.find("Conversion Complete"), std::string::npos);
        EXPECT_EQ(r.err, "datconv: " + std::string(c.file) +
                             ": changed by another program during the run; nothing replaced\n");
        EXPECT_EQ(readFile(path), c.after(before(c)));
        expectOtherFileIntact(dir, c);
    }
}

}  // namespace
}  // namespace datconv
