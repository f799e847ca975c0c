// Unusual directories and files: each gives a clear result and loses nothing.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "tests/data_set.h"
#include "tests/literal_model.h"
#include "tests/test_support.h"

namespace datconv {
namespace {

using test::DataSet;
using test::exists;
using test::readFile;
using test::TempDir;

using test::runDatconv;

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

// One past the limit is refused as "Overflow" (conversion_pass_posix_test).
TEST(BadInput, CountAtTheLimitConverts) {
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
}

// Permissions bind only an ordinary user: as root, the run is made as nobody,
// with a copy of the program that nobody can reach wherever the checkout
// lies.
class AsOrdinaryUser : public ::testing::Test {
protected:
    void SetUp() override {
        data.place(dir.path());
        if (::geteuid() != 0) return;
        user = 65534;
        program = copy.path();
        // The data directory itself is given to the user below.
        for (const std::string& d : {std::filesystem::path(dir.path()).parent_path().string(),
                                     std::filesystem::path(program).parent_path().string()}) {
            if (!test::reachableByAnyone(d))
                GTEST_SKIP() << "an ordinary user cannot enter " << d << "; set TMPDIR to a directory anyone can enter";
        }
        for (const char* f : {"", "/data.dat", "/comm.dat"})
            ASSERT_EQ(::chown((dir.path() + f).c_str(), user, user), 0);
    }
    test::RunResult runAsUser() { return test::run(program, {}, dir.path(), user); }

    DataSet data = DataSet::sample(3);
    TempDir dir;
    const test::ProgramForAnyone copy{DATCONV_BINARY};
    std::string program = DATCONV_BINARY;
    uid_t user = static_cast<uid_t>(-1);
};

TEST_F(AsOrdinaryUser, UnreadableFileIsAnAccessError) {
    ::chmod((dir / "comm.dat").c_str(), 0200);
    auto r = runAsUser();
    EXPECT_EQ(r.exitCode, 255);
    EXPECT_EQ(r.out.rfind("\r\nPath/File access error in module RECFILES at address 0302:0000", 0), 0u) << r.out;
    ::chmod((dir / "comm.dat").c_str(), 0600);
    EXPECT_EQ(data.stateOf(dir.path()), DataSet::State::oldIntact);
}

TEST_F(AsOrdinaryUser, ReadOnlyDirectoryChangesNothing) {
    ::chmod(dir.path().c_str(), 0555);
    auto r = runAsUser();
    ::chmod(dir.path().c_str(), 0755);
    EXPECT_EQ(r.exitCode, 255);
    EXPECT_EQ(r.out.rfind("\r\nPath/File access error in module RECFILES at address 0001:0000", 0), 0u) << r.out;
    EXPECT_EQ(data.stateOf(dir.path()), DataSet::State::oldIntact);
    EXPECT_FALSE(exists(dir / "data.tmp"));
}

// --check only looks: in a directory and files the user may read but not
// write (another user's, not read-only) it gives the verdict a run ends
// with, and still surveys every record.
TEST_F(AsOrdinaryUser, CheckOpensNothingForWriting) {
    if (user == static_cast<uid_t>(-1)) GTEST_SKIP() << "needs root to act as an ordinary user";
    for (const char* f : {"", "/data.dat", "/comm.dat"}) {
        ASSERT_EQ(::chown((dir.path() + f).c_str(), 0, 0), 0);
        ASSERT_EQ(::chmod((dir.path() + f).c_str(), *f ? 0644 : 0755), 0);
    }
    auto r = test::run(program, {"--check", "."}, dir.path(), user);
    EXPECT_EQ(r.exitCode, 255) << r.out << r.err;
    EXPECT_NE(
        r.out.find("\nA run would be refused:\n  Path/File access error in module RECFILES at address 0001:0000\n"),
        std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("\nOver all 3 records"), std::string::npos) << r.out;
    EXPECT_EQ(data.stateOf(dir.path()), DataSet::State::oldIntact);
    EXPECT_EQ(runAsUser().out.rfind("\r\nPath/File access error in module RECFILES at address 0001:0000", 0), 0u);
}

TEST_F(AsOrdinaryUser, ConvertsWhenAllowed) {
    auto r = runAsUser();
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(data.stateOf(dir.path()), DataSet::State::converted);
}

}  // namespace
}  // namespace datconv
