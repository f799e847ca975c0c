// The POSIX disk on real files: what a failing status call is, which names
// match as DOS names, a removed current directory, and what a new data.dat
// keeps of the old one.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/disk.h"
#include "tests/data_set.h"
#include "tests/test_support.h"

namespace datconv {
namespace {

using test::TempDir;
using test::writeFile;

std::string describe(const DiskError& e) {
    return std::to_string(static_cast<int>(e.cause)) + " " + std::to_string(e.code);
}

// Only a missing name is absent; a name that cannot be looked at is a
// failure, or a run would take an unreadable data.dat for none at all.
TEST(PosixDisk, StatusOfANameThatCannotBeLookedAtIsTheFailureNotAbsence) {
    TempDir dir;
    writeFile(dir / "data.dat", "d");
    std::filesystem::create_symlink("loop", dir / "loop");
    std::filesystem::create_directory(dir / "closed");
    writeFile(dir / "closed/data.dat", "d");
    ASSERT_EQ(::chmod((dir / "closed").c_str(), 0), 0);
    struct Case {
        std::string name;
        int err;
        DiskCause cause;
    };
    const std::vector<Case> cases{
        {dir / "data.dat/comm.dat", ENOTDIR, DiskCause::pathNotFound},
        {dir / std::string(256, 'd'), ENAMETOOLONG, DiskCause::pathNotFound},
        {dir / "loop/data.dat", ELOOP, DiskCause::accessDenied},
        // Root may look into any directory, so the looks are made as nobody.
        {dir / "closed/data.dat", EACCES, DiskCause::accessDenied},
    };
    test::RunResult r = test::runInChild([&] {
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(125);
        SystemDisk disk;
        for (const Case& c : cases) {
            auto s = disk.status(c.name);
            std::printf("%s\n", describe(s.error).c_str());
        }
        std::fflush(stdout);
    });
    ::chmod((dir / "closed").c_str(), 0700);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::string expected;
    for (const Case& c : cases) expected += describe({c.cause, c.err}) + "\n";
    EXPECT_EQ(r.out, expected);
}

// A current directory removed lists as missing, not as empty, whether it is
// read through the lock's descriptor or opened to be listed.
TEST(PosixDisk, ACurrentDirectoryRemovedIsPathNotFoundNotEmpty) {
    TempDir parent;
    const std::string gone = parent / "gone";
    test::RunResult r = test::runInChild([&] {
        SystemDisk disk;
        if (::mkdir(gone.c_str(), 0755) != 0 || ::chdir(gone.c_str()) != 0) ::_exit(125);
        auto lock = disk.lockDirectory(".");
        if (!lock.ok() || ::rmdir(gone.c_str()) != 0) ::_exit(125);
        std::printf("%s\n", describe(disk.findNames(".", {"data.dat"}).error).c_str());
        if (disk.close(lock.value)) ::_exit(125);
        std::printf("%s\n", describe(disk.findNames(".", {"data.dat"}).error).c_str());
        std::fflush(stdout);
    });
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string missing = describe({DiskCause::pathNotFound, ENOENT}) + "\n";
    EXPECT_EQ(r.out, missing + missing);
}

// DOS folded the letters A-Z alone; a fold of the 0x20 bit of every byte
// would make '.' (0x2E) of 0x0E, and bytes of other scripts of letters.
TEST(PosixDisk, NamesMatchButForTheCaseOfAsciiLettersAlone) {
    TempDir dir;
    const std::vector<std::string> others{"data\016dat", "DATA\016DAT", "\304ATA.DAT",
                                          "\344ata.dat", "data.da\324", "DATA.DA\364"};
    const std::vector<std::string> same{"DATA.DAT", "Data.Dat", "data.dat", "dAtA.dAt"};
    for (const std::string& name : others) writeFile(dir / name, "x");
    for (const std::string& name : same) writeFile(dir / name, "x");
    SystemDisk disk;
    auto found = disk.findNames(dir.path(), {"data.dat"});
    ASSERT_TRUE(found.ok());
    ASSERT_EQ(found.value.size(), 1u);
    std::sort(found.value[0].begin(), found.value[0].end());
    std::vector<std::string> expected = same;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(found.value[0], expected);
}

// Run by root on a user's files, the new data.dat has the old one's owner,
// group and every mode bit, set-id and sticky bits too: the owner is given
// first, as a change of owner clears the set-id bits.
TEST(PosixDisk, TheNewDataFileHasTheOldOwnerGroupAndModeBits) {
    if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another owner needs root";
    struct Case {
        uid_t owner;
        gid_t group;
        mode_t mode;
    };
    for (const Case& c : {Case{0, 65533, 02750},  // the group differs, the owner matches
                          Case{65534, 0, 04750},  // set-user-id, the group matches
                          Case{65534, 65533, 06755},  // both set-id bits, both differ
                          Case{65534, 65534, 01644},  // sticky
                          Case{0, 0, 07777}}) {
        TempDir dir;
        test::DataSet data = test::DataSet::sample(3);
        data.place(dir.path());
        const std::string old = dir / "data.dat";
        ASSERT_EQ(::chown(old.c_str(), c.owner, c.group), 0);
        ASSERT_EQ(::chmod(old.c_str(), c.mode), 0);
        test::RunResult r = test::run(DATCONV_BINARY, {}, dir.path());
        ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
        ASSERT_EQ(data.stateOf(dir.path()), test::DataSet::State::converted);
        struct stat st {};
        ASSERT_EQ(::stat(old.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, c.owner) << std::oct << c.mode;
        EXPECT_EQ(st.st_gid, c.group) << std::oct << c.mode;
        EXPECT_EQ(st.st_mode & 07777, c.mode) << std::oct << c.mode;
    }
}

}  // namespace
}  // namespace datconv
