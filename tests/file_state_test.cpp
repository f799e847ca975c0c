// What tells one state of a file from another (FileStatus::sameState): the
// same on every platform, natively and as a Windows program under Wine.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "platform/disk.h"
#include "tests/test_support.h"

namespace datconv {
namespace {

namespace fs = std::filesystem;

// The system's ticks of a file time: 100 ns on Windows, 1 ns on POSIX.
#ifdef _WIN32
constexpr std::int64_t kTicksPerSecond = 10'000'000;
#else
constexpr std::int64_t kTicksPerSecond = 1'000'000'000;
#endif

TEST(FileState, ANameAndItsOpenHandleTellTheSameState) {
    test::TempDir dir;
    const std::string name = dir / "data.dat";
    test::writeFile(name, "old records");
    SystemDisk disk;
    auto opened = disk.openRecordFile(name, Follow::links);
    ASSERT_TRUE(opened.ok());
    auto byHandle = disk.status(opened.value.handle);
    auto byName = disk.statusFollowing(name);
    ASSERT_TRUE(byHandle.ok() && byName.ok());
    EXPECT_TRUE(byHandle.value.sameState(byName.value));
    EXPECT_NE(byHandle.value.modified, 0);
    EXPECT_NE(byHandle.value.changed, 0);
    EXPECT_TRUE(disk.close(opened.value.handle) == DiskError{});
}

// Each change another program may make, one at a time: a new state each.
TEST(FileState, EachChangeIsANewState) {
    test::TempDir dir;
    const std::string name = dir / "comm.dat";
    test::writeFile(name, "old text");
    SystemDisk disk;
    auto state = [&] {
        auto s = disk.statusFollowing(name);
        EXPECT_TRUE(s.ok());
        return s.value;
    };
    const auto then = fs::file_time_type::clock::now() - std::chrono::hours(24 * 400);
    fs::last_write_time(name, then);
    FileStatus before = state();

    // The same length and contents, only another modification time.
    fs::last_write_time(name, then + std::chrono::seconds(1));
    FileStatus touched = state();
    EXPECT_EQ(touched.modified - before.modified, kTicksPerSecond);
    EXPECT_FALSE(touched.sameState(before));

    std::ofstream(name, std::ios::binary | std::ios::app) << "appended";
    FileStatus appended = state();
    EXPECT_EQ(appended.size, before.size + 8);
    EXPECT_FALSE(appended.sameState(touched));

    test::writeFile(dir / "other", "old text");
    fs::rename(dir / "other", name);
    FileStatus replaced = state();
    EXPECT_NE(replaced.identity, appended.identity);
    EXPECT_FALSE(replaced.sameState(appended));
}

}  // namespace
}  // namespace datconv
