// Runs killed with SIGKILL at many points, over the loop and the replacement
// of the files: each must leave either both old files or the complete new
// data.dat, and a second run after it must not lose anything either.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <set>
#include <thread>

#include "pass/conversion_pass.h"
#include "tests/data_set.h"
#include "tests/faulty_disk.h"
#include "tests/test_support.h"

namespace datconv {
namespace {

using test::DataSet;
using State = DataSet::State;

constexpr int kRecords = 3000;

// What the run must end with comes from the literal model of the rules,
// never from a run of the program.
const DataSet& dataSet() {
    static const DataSet data = DataSet::sample(kRecords, 11);
    return data;
}

void expectSecondRunLosesNothing(const test::TempDir& dir) {
    auto r = test::run(DATCONV_BINARY, {}, dir.path());
    State state = dataSet().stateOf(dir.path());
    if (r.exitCode == 0) {
        EXPECT_EQ(state, State::converted);
        return;
    }
    // The first run got as far as replacing data.dat: the second refuses.
    EXPECT_EQ(r.exitCode, 255);
    EXPECT_NE(r.out.find("data.dat has more records than comm.dat"), std::string::npos) << r.out;
    EXPECT_TRUE(state == State::newComplete || state == State::converted) << toString(state);
}

TEST(CrashTrial, KilledBeforeEachFileOperation) {
    int total = 0;
    {
        test::TempDir dir;
        dataSet().place(dir.path());
        total = test::operationsOfAPass(dir.path());
    }
    ASSERT_GT(total, 20);
    ASSERT_EQ(dataSet().converted.size(), kRecords * 1743u);
    std::set<State> seen;
    for (int k = 1; k <= total; ++k) {
        SCOPED_TRACE("killed before operation " + std::to_string(k));
        test::TempDir dir;
        dataSet().place(dir.path());
        auto r = test::runPassWithFault(dir.path(), {test::Fault::kill, k, 0});
        ASSERT_EQ(r.exitCode, 128 + SIGKILL);
        State state = dataSet().stateOf(dir.path());
        seen.insert(state);
        EXPECT_TRUE(state == State::oldIntact || state == State::newComplete || state == State::converted)
            << toString(state);
        expectSecondRunLosesNothing(dir);
    }
    // The kills reached into the replacement: between the rename and the
    // deletion of comm.dat, and after it.
    EXPECT_EQ(seen, (std::set<State>{State::oldIntact, State::newComplete, State::converted}));
}

// The real program, killed after a delay spread over a whole run's length.
TEST(CrashTrial, KilledAtRandomMoments) {
    auto startRun = [](const test::TempDir& dir) {
        return test::start(DATCONV_BINARY, {}, dir.path(), [] {
            int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, 0);
            ::dup2(null, 1);
        });
    };
    using Clock = std::chrono::steady_clock;
    test::TempDir timing;
    dataSet().place(timing.path());
    auto start = Clock::now();
    const int exitCode = test::waitFor(startRun(timing));
    auto full = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start);
    ASSERT_EQ(exitCode, 0);

    constexpr int kTrials = 30;
    for (int t = 0; t < kTrials; ++t) {
        auto delay = full * (t + 1) / kTrials;
        SCOPED_TRACE("killed after " + std::to_string(delay.count()) + " us of " + std::to_string(full.count()));
        test::TempDir dir;
        dataSet().place(dir.path());
        pid_t pid = startRun(dir);
        std::this_thread::sleep_for(delay);
        ::kill(pid, SIGKILL);
        test::waitFor(pid);
        State state = dataSet().stateOf(dir.path());
        EXPECT_TRUE(state == State::oldIntact || state == State::newComplete || state == State::converted)
            << toString(state);
        expectSecondRunLosesNothing(dir);
    }
}

}  // namespace
}  // namespace datconv
