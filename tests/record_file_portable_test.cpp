// Record files through the system's disk, on every platform.
#include <gtest/gtest.h>

#include "pass/record_file.h"
#include "tests/test_support.h"

namespace datconv {
namespace {

using test::readFile;
using test::TempDir;
using test::writeFile;

std::vector<std::uint8_t> bytes(const std::string& s) { return {s.begin(), s.end()}; }
std::string str(const std::vector<std::uint8_t>& b) { return {b.begin(), b.end()}; }

SystemDisk disk;

TEST(RecordFile, ReadsPastTheEndAsZerosWithoutChangingTheFile) {
    TempDir dir;
    writeFile(dir / "f", "abcdefg");  // two records of 4, the second partial
    RecordFile f;
    ASSERT_FALSE(f.open(disk, dir / "f", 4, FileUnit::work));
    std::vector<std::uint8_t> buf(4, 0xEE);
    ASSERT_FALSE(f.read(1, buf));
    EXPECT_EQ(str(buf), "abcd");
    ASSERT_FALSE(f.read(2, buf));
    EXPECT_EQ(str(buf), std::string("efg\0", 4));
    ASSERT_FALSE(f.read(5, buf));
    EXPECT_EQ(str(buf), std::string(4, '\0'));
    ASSERT_FALSE(f.read(1, buf));  // backwards again
    EXPECT_EQ(str(buf), "abcd");
    ASSERT_FALSE(f.close());
    EXPECT_EQ(readFile(dir / "f"), "abcdefg");
}

TEST(RecordFile, MissingFileIsCreatedEmptyAndGrowsByRecords) {
    TempDir dir;
    RecordFile f;
    ASSERT_FALSE(f.open(disk, dir / "new", 3, FileUnit::work));
    EXPECT_TRUE(f.created());
    EXPECT_EQ(f.length().value, 0);
    std::vector<std::uint8_t> buf(3, 0xEE);
    ASSERT_FALSE(f.read(1, buf));
    EXPECT_EQ(str(buf), std::string(3, '\0'));
    ASSERT_FALSE(f.write(1, bytes("aaa")));
    ASSERT_FALSE(f.write(2, bytes("bbb")));
    ASSERT_FALSE(f.write(3, bytes("ccc")));
    EXPECT_EQ(f.length().value, 9);
    ASSERT_FALSE(f.write(2, bytes("BBB")));  // out of order: held-back writes must not be lost or reordered
    ASSERT_FALSE(f.write(5, bytes("eee")));
    ASSERT_FALSE(f.read(3, buf));
    EXPECT_EQ(str(buf), "ccc");
    ASSERT_FALSE(f.close());
    EXPECT_EQ(readFile(dir / "new"), std::string("aaaBBBccc\0\0\0eee", 15));
}

// More than one read window and one batch of writes.
TEST(RecordFile, ManyRecordsRoundTripAcrossBufferBoundaries) {
    TempDir dir;
    const std::uint16_t L = 1743;
    const int records = 1500;
    auto byteOf = [](int n, std::size_t i) { return static_cast<std::uint8_t>(n * 31 + i * 7); };
    RecordFile f;
    ASSERT_FALSE(f.open(disk, dir / "big", L, FileUnit::work));
    std::vector<std::uint8_t> buf(L);
    for (int n = 1; n <= records; ++n) {
        for (std::size_t i = 0; i < L; ++i) buf[i] = byteOf(n, i);
        ASSERT_FALSE(f.write(static_cast<std::int16_t>(n), buf));
    }
    ASSERT_FALSE(f.close());
    const std::string file = readFile(dir / "big");
    ASSERT_EQ(file.size(), std::size_t{records} * L);
    for (std::size_t b = 0; b < file.size(); ++b)
        ASSERT_EQ(static_cast<std::uint8_t>(file[b]), byteOf(static_cast<int>(b / L) + 1, b % L)) << "byte " << b;
    ASSERT_FALSE(f.open(disk, dir / "big", L, FileUnit::work));
    EXPECT_EQ(f.length().value, records * L);
    for (int n = 1; n <= records + 1; ++n) {
        ASSERT_FALSE(f.read(static_cast<std::int16_t>(n), buf));
        for (std::size_t i = 0; i < L; ++i)
            ASSERT_EQ(buf[i], n <= records ? byteOf(n, i) : 0) << "record " << n << " byte " << i;
    }
}

TEST(RecordFile, ViewsAndRecordsBuiltInPlace) {
    TempDir dir;
    writeFile(dir / "f", "abcdefg");
    RecordFile f;
    ASSERT_FALSE(f.open(disk, dir / "f", 4, FileUnit::work));
    auto viewed = [&](std::int16_t n) {
        auto v = f.view(n);
        EXPECT_FALSE(v.failure) << n;
        return std::string(v.value.begin(), v.value.end());
    };
    EXPECT_EQ(viewed(2), std::string("efg\0", 4));
    EXPECT_EQ(viewed(1), "abcd");
    EXPECT_EQ(viewed(9), std::string(4, '\0'));
    EXPECT_EQ(viewed(2), std::string("efg\0", 4));
    ASSERT_FALSE(f.writeInPlace(3, [](std::span<std::uint8_t> r) {
        ASSERT_EQ(r.size(), 4u);
        std::copy_n("wxyz", 4, r.begin());
    }));
    ASSERT_FALSE(f.write(4, bytes("1234")));
    ASSERT_FALSE(f.writeInPlace(2, [](std::span<std::uint8_t> r) { std::copy_n("EFGH", 4, r.begin()); }));
    EXPECT_EQ(viewed(3), "wxyz");
    ASSERT_FALSE(f.close());
    EXPECT_EQ(readFile(dir / "f"), "abcdEFGHwxyz1234");
}

}  // namespace
}  // namespace datconv
