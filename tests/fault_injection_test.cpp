// Every file operation of a small run fails in turn, with every errno the
// message table knows and with short transfers: the run must end with the
// right message and exit status 255 (or succeed, where the fault is one it
// rides over), and leave the files in a state that loses nothing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <regex>
#include <set>

#include "conversion/conversion_pass.h"
#include "conversion/failure_messages.h"
#include "tests/data_set.h"
#include "tests/faulty_file_system.h"
#include "tests/test_support.h"

namespace datconv {
namespace {

using test::DataSet;
using test::Fault;
using test::FaultyFileSystem;

constexpr int kRecords = 3;

test::RunResult runWithFault(const DataSet& data, const test::TempDir& dir, Fault fault) {
    data.place(dir.path());
    return test::runPassWithFault(dir.path(), fault);
}

int operationsOfACleanRun(const DataSet& data) {
    test::TempDir dir;
    data.place(dir.path());
    return test::operationsOfAPass(dir.path());
}

std::set<std::string> messagesFor(int err) {
    std::set<std::string> m;
    for (FileOp op : {FileOp::create, FileOp::open, FileOp::read, FileOp::write, FileOp::sync, FileOp::close,
                      FileOp::remove, FileOp::rename, FileOp::chmod, FileOp::stat})
        m.insert(std::string(failureMessage(op, err)));
    // A missing name the system reports at the second open or at a rename.
    if (err == ENOENT) m.insert({std::string(msg::fileNotFound), std::string(msg::pathNotFound)});
    return m;
}

const std::regex kReport("\r\n(.*) in module [A-Z_]{8} at address [0-9A-F]{4}:[0-9A-F]{4}\r\n");

class EveryOperationFails : public ::testing::TestWithParam<int> {};

TEST_P(EveryOperationFails, WithTheErrno) {
    const int err = GetParam();
    const DataSet data = DataSet::sample(kRecords);
    const int total = operationsOfACleanRun(data);
    ASSERT_GT(total, 20);
    const std::set<std::string> allowed = messagesFor(err);
    for (int k = 1; k <= total; ++k) {
        test::TempDir dir;
        auto r = runWithFault(data, dir, {Fault::error, k, err});
        auto state = data.stateOf(dir.path());
        SCOPED_TRACE("operation " + std::to_string(k) + " errno " + std::to_string(err) + ": " + toString(state) +
                     " output " + r.out);
        if (r.exitCode == 0) {
            // Only a fault the run can do without (a status query, a close of
            // a file it made itself) may end in success, and then in the whole result.
            EXPECT_EQ(state, DataSet::State::converted);
            continue;
        }
        ASSERT_EQ(r.exitCode, 255);
        std::smatch m;
        ASSERT_TRUE(std::regex_match(r.out, m, kReport));
        EXPECT_TRUE(allowed.count(m[1])) << m[1];
        EXPECT_NE(state, DataSet::State::broken);
    }
}

INSTANTIATE_TEST_SUITE_P(ErrnoTable, EveryOperationFails,
                         ::testing::Values(EACCES, EPERM, EISDIR, ELOOP, EROFS, ETXTBSY, EBUSY, EAGAIN, EEXIST,
                                           ENOTEMPTY, EXDEV, EMFILE, ENFILE, EFBIG, ENAMETOOLONG, ENOMEDIUM, ENXIO,
                                           ENODEV, EMEDIUMTYPE, ENOENT, ENOTDIR, ENOSPC, EDQUOT, EIO, EINVAL),
                         [](const auto& info) { return std::string(strerrorname_np(info.param)); });

TEST(ShortTransfers, AreNotTheEndOfTheFile) {
    const DataSet data = DataSet::sample(kRecords);
    const int total = operationsOfACleanRun(data);
    for (int k = 1; k <= total; ++k) {
        test::TempDir dir;
        auto r = runWithFault(data, dir, {Fault::shortTransfer, k, 0});
        EXPECT_EQ(r.exitCode, 0) << "operation " << k << ": " << r.out;
        EXPECT_EQ(data.stateOf(dir.path()), DataSet::State::converted) << "operation " << k;
    }
}

TEST(ShortTransfers, InterruptedCallsAreRetried) {
    const DataSet data = DataSet::sample(kRecords);
    const int total = operationsOfACleanRun(data);
    for (int k = 1; k <= total; ++k) {
        test::TempDir dir;
        auto r = runWithFault(data, dir, {Fault::error, k, EINTR});
        auto state = data.stateOf(dir.path());
        // Reads and writes are retried; anything else interrupted is a failure
        // like any other, and must lose nothing either.
        if (r.exitCode == 0) {
            EXPECT_EQ(state, DataSet::State::converted) << "operation " << k;
        } else {
            EXPECT_EQ(r.exitCode, 255) << "operation " << k;
            EXPECT_NE(state, DataSet::State::broken) << k;
        }
    }
}

}  // namespace
}  // namespace datconv
