// Unusual directories and files: each gives a clear result and loses nothing.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/data_set.h"
#include "tests/literal_model.h"
#include "tests/test_support.h"

namespace datconv {
namespace {

using test::DataSet;
using test::exists;
using test::readFile;
using test::TempDir;

test::RunResult runDatconv(const TempDir& dir, uid_t asUser = static_cast<uid_t>(-1)) {
    return test::run(DATCONV_BINARY, {}, dir.path(), asUser);
}

// data.dat counts a partial last record: any of these would lose data.
TEST(BadInput, DataFileLongerThanTheCountIsRefused) {
    struct Case {
        const char* name;
        std::size_t dataLength, commLength;
    } cases[] = {
        {"a record and no comm.dat records", 518, 0},
        {"one byte and no comm.dat records", 1, 0},
        {"a partial record past the count", 518 * 2 + 1, 802 * 2},
        {"comm.dat rounds down below data.dat", 518 * 3, 802 * 2 + 401},
    };
    for (const Case& c : cases) {
        DataSet full = DataSet::sample(4);
        DataSet d = DataSet::of(full.data.substr(0, c.dataLength), full.comm.substr(0, c.commLength));
        TempDir dir;
        d.place(dir.path());
        auto r = runDatconv(dir);
        EXPECT_EQ(r.exitCode, 255) << c.name;
        EXPECT_NE(r.out.find("data.dat has more records than comm.dat"), std::string::npos) << c.name;
        EXPECT_EQ(d.stateOf(dir.path()), DataSet::State::oldIntact) << c.name;
        EXPECT_FALSE(exists(dir / "data.tmp")) << c.name;
    }
}

TEST(BadInput, CountAtTheLimitConvertsAndJustPastItOverflows) {
    // Sparse comm.dat: 32766.5 records' worth rounds to the even 32766.
    TempDir dir;
    test::writeFile(dir / "comm.dat", "");
    ASSERT_EQ(::truncate((dir / "comm.dat").c_str(), 802 * 32766 + 401), 0);
    auto r = runDatconv(dir);
    ASSERT_EQ(r.exitCode, 0) << r.out.substr(r.out.size() > 200 ? r.out.size() - 200 : 0);
    std::string converted = readFile(dir / "data.dat");
    ASSERT_EQ(converted.size(), 32766u * 1743);
    // Every record was read past the data's end (zeros) from zero text.
    const std::string record = model::convert(std::string(518, '\0'), std::string(802, '\0'));
    for (std::size_t n = 0; n < 32766; ++n)
        ASSERT_EQ(converted.compare(n * 1743, 1743, record), 0) << "record " << n + 1;

    TempDir over;
    test::writeFile(over / "comm.dat", "");
    ASSERT_EQ(::truncate((over / "comm.dat").c_str(), 802 * 32767), 0);
    auto o = runDatconv(over);
    EXPECT_EQ(o.exitCode, 255);
    EXPECT_EQ(o.out, "\r\nOverflow in module CONVPASS at address 0004:7FFF\r\n");
}

// Permissions bind only an ordinary user: as root, the run is made as nobody.
class AsOrdinaryUser : public ::testing::Test {
protected:
    void SetUp() override {
        data.place(dir.path());
        if (::geteuid() == 0) {
            user = 65534;
            for (const char* f : {"", "/data.dat", "/comm.dat"})
                ASSERT_EQ(::chown((dir.path() + f).c_str(), user, user), 0);
        }
    }
    DataSet data = DataSet::sample(3);
    TempDir dir;
    uid_t user = static_cast<uid_t>(-1);
};

TEST_F(AsOrdinaryUser, UnreadableFileIsAnAccessError) {
    ::chmod((dir / "comm.dat").c_str(), 0200);
    auto r = runDatconv(dir, user);
    EXPECT_EQ(r.exitCode, 255);
    EXPECT_EQ(r.out.rfind("\r\nPath/File access error in module RECFILES at address 0302:0000", 0), 0u) << r.out;
    ::chmod((dir / "comm.dat").c_str(), 0600);
    EXPECT_EQ(data.stateOf(dir.path()), DataSet::State::oldIntact);
}

TEST_F(AsOrdinaryUser, ReadOnlyDirectoryChangesNothing) {
    ::chmod(dir.path().c_str(), 0555);
    auto r = runDatconv(dir, user);
    ::chmod(dir.path().c_str(), 0755);
    EXPECT_EQ(r.exitCode, 255);
    EXPECT_EQ(r.out.rfind("\r\nPath/File access error in module RECFILES at address 0001:0000", 0), 0u) << r.out;
    EXPECT_EQ(data.stateOf(dir.path()), DataSet::State::oldIntact);
    EXPECT_FALSE(exists(dir / "data.tmp"));
}

TEST_F(AsOrdinaryUser, ConvertsWhenAllowed) {
    auto r = runDatconv(dir, user);
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(data.stateOf(dir.path()), DataSet::State::converted);
}

}  // namespace
}  // namespace datconv
