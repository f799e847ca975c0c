// The disk's forecasts in an ordinary directory of the user's, the same on
// every platform (natively and under Wine): nothing there is refused, and a
// length no disk holds is a full disk.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/disk.h"
#include "tests/test_support.h"

namespace datconv {
namespace {

namespace fs = std::filesystem;

// Forecasts look at the current directory: the test's own, for a while.
class DiskForecast : public ::testing::Test {
protected:
    void SetUp() override {
        test::writeFile(dir / "data.dat", std::string(518, 'd'));
        fs::current_path(dir.path());
    }
    void TearDown() override { fs::current_path(back); }

    test::TempDir dir;
    fs::path back = fs::current_path();
    SystemDisk disk;
};

TEST_F(DiskForecast, NothingRefusedInTheUsersOwnDirectory) {
    EXPECT_EQ(disk.forecastLock(".").refusal, DiskError{});
    EXPECT_EQ(disk.forecastCreate("data.tmp").refusal, DiskError{});
    EXPECT_EQ(disk.forecastOpenForWriting("data.dat").refusal, DiskError{});
    auto own = disk.statusFollowing("data.dat");
    ASSERT_TRUE(own.ok());
    EXPECT_EQ(disk.forecastKeepOwner("data.tmp", own.value.permissions).refusal, DiskError{});
    EXPECT_EQ(disk.forecastReserve("data.tmp", 32766 * 1743).refusal, DiskError{});
}

TEST_F(DiskForecast, ALengthNoDiskHoldsIsAFullDisk) {
    const Forecast f = disk.forecastReserve("data.tmp", std::int64_t{1} << 60);
    EXPECT_EQ(f.refusal.cause, DiskCause::diskFull);
    EXPECT_EQ(causeOf(DiskOp::write, f.refusal.code), DiskCause::diskFull);
}

}  // namespace
}  // namespace datconv
