// --check's forecasts of the refusals a run meets at once, each against a
// real run: every situation is made twice on a real file system (mounted
// here: a tmpfs, a loop-mounted ext4 image), --check looks at one copy and
// the program runs in the other.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/data_set.h"
#include "tests/test_support.h"

namespace datconv {
namespace {

using test::DataSet;
using test::TempDir;

constexpr uid_t kNobody = 65534;

bool shell(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// A file system mounted on a directory of its own until the end.
class Mount {
public:
    Mount() { ::mkdir(point_.c_str(), 0755); }
    ~Mount() {
        if (mounted_) ::umount2(point_.c_str(), MNT_DETACH);
    }
    Mount(const Mount&) = delete;
    Mount& operator=(const Mount&) = delete;

    // options: "size=100k", say.
    bool mountTmpfs(const std::string& options) {
        mounted_ = ::mount("tmpfs", point_.c_str(), "tmpfs", 0, options.c_str()) == 0;
        return mounted_;
    }
    // An image made here, attached to a loop device.
    bool mountExt4() {
        const std::string image = holder_ / "image";
        mounted_ = shell("truncate -s 16M " + image + " && mkfs.ext4 -q -F " + image + " && mount -o loop " + image +
                         " " + point_);
        return mounted_;
    }
    // NTFS through ntfs-3g, a FUSE program, from an image made here.
    bool mountNtfsThroughFuse() {
        const std::string image = holder_ / "image";
        mounted_ =
            shell("truncate -s 8M " + image + " && mkntfs -F -Q " + image + " && ntfs-3g " + image + " " + point_);
        return mounted_;
    }
    bool remountReadOnly() { return ::mount(nullptr, point_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0; }
    const std::string& path() const { return point_; }

private:
    TempDir holder_;
    std::string point_ = holder_ / "mnt";
    bool mounted_ = false;
};

// The line after "A run would be refused:" in --check's output, or its
// verdict line when there is none.
std::string checkVerdict(const std::string& out) {
    const std::string heading = "A run would be refused:\n  ";
    auto at = out.find(heading);
    if (at != std::string::npos) {
        at += heading.size();
        return out.substr(at, out.find('\n', at) - at);
    }
    at = out.find("A run would convert ");
    return at == std::string::npos ? "(no verdict)" : out.substr(at, out.find('\n', at) - at);
}

// The report line a run ended with, or how it ended when it gave none.
std::string runReport(const test::RunResult& r) {
    auto start = r.out.rfind("\r\n", r.out.rfind(" at address "));
    if (r.exitCode != 255 || start == std::string::npos) return "(run exit " + std::to_string(r.exitCode) + ")";
    start += 2;
    return r.out.substr(start, r.out.find("\r\n", start) - start);
}

class CheckForecast : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "mounts file systems and acts as other users: needs root";
        const std::string where = std::filesystem::path(program).parent_path().string();
        if (!test::reachableByAnyone(where)) GTEST_SKIP() << "an ordinary user cannot enter " << where;
    }
    // --check in one directory and a run in another, as user: the verdict
    // and the report.
    std::pair<std::string, std::string> checkAndRun(const std::string& checked, const std::string& run,
                                                    uid_t user = static_cast<uid_t>(-1)) {
        auto c = test::run(program, {"--check", checked}, "/", user);
        auto r = test::run(program, {}, run, user);
        return {checkVerdict(c.out), runReport(r)};
    }

    const DataSet data = DataSet::sample(50);
    const test::ProgramForAnyone copy{DATCONV_BINARY};
    const std::string program = copy.path();
};

std::string placed(const DataSet& d, const std::string& dir) {
    ::mkdir(dir.c_str(), 0755);
    d.place(dir);
    return dir;
}

TEST_F(CheckForecast, ReadOnlyFileSystem) {
    Mount m;
    if (!m.mountTmpfs("size=1m")) GTEST_SKIP() << "cannot mount a tmpfs here";
    const std::string a = placed(data, m.path() + "/a"), b = placed(data, m.path() + "/b");
    // Refused at its end as well, which the first changes come before.
    for (const std::string& d : {a, b}) ::chmod((d + "/comm.dat").c_str(), 0444);
    ASSERT_TRUE(m.remountReadOnly());
    auto [check, run] = checkAndRun(a, b);
    EXPECT_EQ(check, "Permission denied in module RECFILES at address 0001:0000");
    EXPECT_EQ(run, check);
}

TEST_F(CheckForecast, ImmutableAndAppendOnlyOldFiles) {
    Mount m;
    if (!m.mountExt4()) GTEST_SKIP() << "cannot make and loop-mount an ext4 image here (mkfs.ext4, loop devices)";
    struct Case {
        const char* file;
        const char* flag;
        const char* report;
    } cases[] = {
        {"data.dat", "i", "Path/File access error in module RECFILES at address 0202:0000"},
        {"data.dat", "a", "Path/File access error in module RECFILES at address 0202:0000"},
        {"comm.dat", "i", "Path/File access error in module RECFILES at address 0302:0000"},
        {"comm.dat", "a", "Path/File access error in module RECFILES at address 0302:0000"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " +" + c.flag);
        std::vector<std::string> copies;
        for (int i = 0; i < 2; ++i) {
            copies.push_back(placed(data, m.path() + "/" + std::to_string(n++)));
            ASSERT_TRUE(shell(std::string("chattr +") + c.flag + " " + copies.back() + "/" + c.file));
        }
        auto [check, run] = checkAndRun(copies[0], copies[1]);
        EXPECT_EQ(check, c.report);
        EXPECT_EQ(run, check);
        for (const std::string& copy : copies) shell(std::string("chattr -") + c.flag + " " + copy + "/" + c.file);
    }
}

// 50 records: old files of 66,000 bytes and a new data.dat of 87,150 on a
// tmpfs of 100 KiB, where 32 KiB are left.
TEST_F(CheckForecast, NoRoomForTheNewFile) {
    Mount a, b;
    if (!a.mountTmpfs("size=100k") || !b.mountTmpfs("size=100k")) GTEST_SKIP() << "cannot mount a tmpfs here";
    data.place(a.path());
    data.place(b.path());
    auto [check, run] = checkAndRun(a.path(), b.path());
    EXPECT_EQ(check, "Disk full in module RECFILES at address 0104:0001");
    // A reservation refused for lack of room ends the run at its first record.
    EXPECT_EQ(run, check);
}

// A data.tmp left by an earlier run is deleted before the new one is made:
// its space counts as free.
TEST_F(CheckForecast, RoomMadeByTheOldWorkFile) {
    Mount a, b;
    if (!a.mountTmpfs("size=160k") || !b.mountTmpfs("size=160k")) GTEST_SKIP() << "cannot mount a tmpfs here";
    for (const Mount* m : {&a, &b}) {
        data.place(m->path());
        test::writeFile(m->path() + "/data.tmp", std::string(87150, 'x'));
    }
    auto [check, run] = checkAndRun(a.path(), b.path());
    EXPECT_EQ(check, "A run would convert 50 records.");
    EXPECT_EQ(run, "(run exit 0)");
    EXPECT_EQ(data.stateOf(b.path()), DataSet::State::converted);
}

// As nobody, in directories of root's.
TEST_F(CheckForecast, OtherUsersDirectoriesAndFiles) {
    struct Case {
        const char* name;
        mode_t directoryMode;
        uid_t fileOwner;
        gid_t fileGroup;
        mode_t fileMode;
        bool workFileOfRoot;  // a data.tmp of root's left in the directory
        const char* verdict;  // --check's; a run's report is the same
        const char* report;
    } cases[] = {
        {"directory not writable", 0755, 0, 0, 0644, false,
         "Path/File access error in module RECFILES at address 0001:0000", nullptr},
        {"another's data.tmp in a sticky directory", 01777, kNobody, kNobody, 0666, true,
         "Path/File access error in module RECFILES at address 0001:0000", nullptr},
        {"files of another owner", 01777, 0, kNobody, 0666, false,
         "Path/File access error in module RECFILES at address 010D:0000", nullptr},
        {"own files of a group not ours", 01777, kNobody, 0, 0666, false,
         "Path/File access error in module RECFILES at address 010D:0000", nullptr},
        {"own files that cannot be read", 01777, kNobody, kNobody, 0200, false,
         "Path/File access error in module RECFILES at address 0202:0000", nullptr},
        {"own files, own group", 01777, kNobody, kNobody, 0666, false, "A run would convert 50 records.",
         "(run exit 0)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir checked, run;
        for (const TempDir* d : {&checked, &run}) {
            data.place(d->path());
            ASSERT_EQ(::chmod(d->path().c_str(), c.directoryMode), 0);
            for (const char* f : {"/data.dat", "/comm.dat"}) {
                ASSERT_EQ(::chown((d->path() + f).c_str(), c.fileOwner, c.fileGroup), 0);
                ASSERT_EQ(::chmod((d->path() + f).c_str(), c.fileMode), 0);
            }
            if (c.workFileOfRoot) test::writeFile(d->path() + "/data.tmp", "left over");
        }
        auto [check, report] = checkAndRun(checked.path(), run.path(), kNobody);
        EXPECT_EQ(check, c.verdict);
        EXPECT_EQ(report, c.report ? c.report : c.verdict);
    }
}

// An access control list decides for the user, as the run finds: told, and
// followed.
TEST_F(CheckForecast, AccessControlLists) {
    struct Case {
        mode_t directoryMode;
        const char* acl;  // for the user
        const char* verdict;
        const char* report;
    } cases[] = {
        {0755, "u:65534:rwx", "A run would convert 50 records.", "(run exit 0)"},
        {0777, "u:65534:r-x", "Path/File access error in module RECFILES at address 0001:0000",
         "Path/File access error in module RECFILES at address 0001:0000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.acl);
        TempDir checked, run;
        std::string out;
        for (const TempDir* d : {&checked, &run}) {
            data.place(d->path());
            ASSERT_EQ(::chmod(d->path().c_str(), c.directoryMode), 0);
            for (const char* f : {"/data.dat", "/comm.dat"})
                ASSERT_EQ(::chown((d->path() + f).c_str(), kNobody, kNobody), 0);
            if (!shell(std::string("setfacl -m ") + c.acl + " " + d->path()))
                GTEST_SKIP() << "setfacl is missing or the file system here keeps no access control lists";
        }
        auto c1 = test::run(program, {"--check", checked.path()}, "/", kNobody);
        EXPECT_NE(c1.out.find("\nNot sure: access control lists here may allow or refuse more than the modes say.\n"),
                  std::string::npos)
            << c1.out;
        EXPECT_EQ(checkVerdict(c1.out), c.verdict);
        EXPECT_EQ(runReport(test::run(program, {}, run.path(), kNobody)), c.report);
    }
}

// A FUSE program answers for itself: told, and the verdict the forecasts'.
TEST_F(CheckForecast, FuseFileSystem) {
    Mount m;
    if (!m.mountNtfsThroughFuse()) GTEST_SKIP() << "cannot mount an NTFS image through ntfs-3g here (mkntfs, FUSE)";
    const std::string a = placed(data, m.path() + "/a"), b = placed(data, m.path() + "/b");
    auto c = test::run(program, {"--check", a}, "/");
    EXPECT_NE(c.out.find("\nNot sure: a network or FUSE file system, whose server or program decides what a run may "
                         "do.\nA run would convert 50 records.\n"),
              std::string::npos)
        << c.out;
    EXPECT_EQ(runReport(test::run(program, {}, b)), "(run exit 0)");
    EXPECT_EQ(data.stateOf(b), DataSet::State::converted);
}

}  // namespace
}  // namespace datconv
