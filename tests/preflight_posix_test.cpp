// What a run would find and refuse, decided without changing anything.
#include "pass/preflight.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <map>

#include "tests/faulty_disk.h"
#include "tests/forwarding_disk.h"
#include "tests/test_support.h"

namespace datconv {
namespace {

using test::TempDir;
using test::writeFile;

// inspectDirectory() run in dir, through disk or the system's.
Preflight inspect(const std::string& dir, Disk* disk = nullptr) {
    SystemDisk system;
    char cwd[4096];
    if (!::getcwd(cwd, sizeof cwd) || ::chdir(dir.c_str()) != 0) throw std::runtime_error("chdir");
    Preflight p = inspectDirectory(disk ? *disk : system);
    if (::chdir(cwd) != 0) throw std::runtime_error("chdir back");
    return p;
}

std::string addressOf(const Refusal& r) {
    char a[32];
    std::snprintf(a, sizeof a, "%.8s %04X:%04X", r.site.module.data(), r.site.segment, r.site.offset);
    return a;
}

void sparse(const std::string& path, off_t length) {
    writeFile(path, "");
    ASSERT_EQ(::truncate(path.c_str(), length), 0);
}

TEST(Preflight, FindsTheFilesUnderAnySpelling) {
    struct Case {
        const char* dataName;
        const char* commName;
    } cases[] = {{"data.dat", "comm.dat"}, {"DATA.DAT", "COMM.DAT"}, {"Data.Dat", "comm.DAT"}};
    for (const Case& c : cases) {
        TempDir dir;
        writeFile(dir / c.dataName, std::string(518 * 2 + 1, 'd'));
        writeFile(dir / c.commName, std::string(802 * 3, 'c'));
        ::chmod((dir / c.dataName).c_str(), 0640);
        auto before = test::snapshot(dir.path());
        Preflight p = inspect(dir.path());
        EXPECT_FALSE(p.refusal) << c.dataName << ": " << p.refusal->message;
        EXPECT_EQ(p.data.name, c.dataName);
        EXPECT_EQ(p.comm.name, c.commName);
        EXPECT_TRUE(p.data.present && p.comm.present);
        EXPECT_EQ(p.data.length, 518 * 2 + 1);
        EXPECT_EQ(p.data.records, 3);
        EXPECT_EQ(p.comm.length, 802 * 3);
        EXPECT_EQ(p.comm.records, 3);
        EXPECT_EQ(p.recordCount, 3);
        EXPECT_EQ(p.data.permissions.bits, 0640u);
        EXPECT_EQ(p.data.permissions.owner, ::geteuid());
        EXPECT_FALSE(p.workPresent);
        EXPECT_EQ(test::snapshot(dir.path()), before);
    }
}

TEST(Preflight, AMissingFileIsLowerCaseAndEmpty) {
    TempDir dir;
    writeFile(dir / "COMM.DAT", std::string(802, 'c'));
    writeFile(dir / "data.tmp", "left over");
    Preflight p = inspect(dir.path());
    EXPECT_FALSE(p.refusal);
    EXPECT_EQ(p.data.name, "data.dat");
    EXPECT_FALSE(p.data.present);
    EXPECT_EQ(p.data.length, 0);
    EXPECT_EQ(p.comm.name, "COMM.DAT");
    EXPECT_EQ(p.recordCount, 1);
    EXPECT_TRUE(p.workPresent);
}

TEST(Preflight, RefusalsWithTheirReportsAndLines) {
    auto file = [](const char* name, std::size_t length) {
        return [=](const std::string& dir) { writeFile(dir + "/" + name, std::string(length, 'x')); };
    };
    using Setup = std::function<void(const std::string&)>;
    auto both = [](Setup a, Setup b) {
        return [=](const std::string& d) {
            a(d);
            b(d);
        };
    };
    struct Case {
        const char* name;
        Setup setup;
        const char* message;
        const char* address;
        const char* line;
        bool afterConverting = false;
    } cases[] = {
        {"neither file", file("notes.txt", 3), "File not found", "CONVPASS 0002:0000",
         "datconv: neither data.dat nor comm.dat is in this directory\n"},
        {"data.dat twice", both(both(file("data.dat", 518), file("DATA.DAT", 518)), file("comm.dat", 802)),
         "File already exists", "CONVPASS 0003:0000", "datconv: data.dat: found as DATA.DAT and data.dat\n"},
        {"comm.dat three times", both(both(file("comm.dat", 802), file("Comm.dat", 802)), file("COMM.DAT", 802)),
         "File already exists", "CONVPASS 0003:0000", "datconv: comm.dat: found as COMM.DAT, Comm.dat and comm.dat\n"},
        {"only data.dat", file("data.dat", 518 * 2), "data.dat has more records than comm.dat", "CONVPASS 0005:0000",
         "datconv: data.dat: has 2 records, comm.dat only 0: nothing converted\n"},
        {"a partial data record past the count", both(file("DATA.DAT", 518 * 2 + 1), file("comm.dat", 802 * 2)),
         "data.dat has more records than comm.dat", "CONVPASS 0005:0002",
         "datconv: DATA.DAT: has 3 records, comm.dat only 2: nothing converted\n"},
        {"converted already", file("Data.Dat", 1743 * 3), "data.dat has more records than comm.dat",
         "CONVPASS 0005:0000",
         "datconv: Data.Dat: looks converted already (3 records of 1743 bytes, no comm.dat records): nothing "
         "converted\n"},
        {"converted, with the comm.dat a run could not delete",
         both(file("data.dat", 1743 * 3), file("comm.dat", 802 * 3)), "data.dat has more records than comm.dat",
         "CONVPASS 0005:0003",
         "datconv: data.dat: looks converted already (3 records of 1743 bytes, as many as comm.dat has): comm.dat "
         "is left over from that run; delete it\n"},
        {"converted, and a comm.dat one record short of it",
         both(file("data.dat", 1743 * 3), file("comm.dat", 802 * 2)), "data.dat has more records than comm.dat",
         "CONVPASS 0005:0002", "datconv: data.dat: has 11 records, comm.dat only 2: nothing converted\n"},
        {"count just past the limit", [](const std::string& d) { sparse(d + "/comm.dat", 802 * 32767); }, "Overflow",
         "CONVPASS 0004:7FFF", "datconv: comm.dat: too many records (32767, at most 32766)\n"},
        {"count past 16 bits shows FFFF", [](const std::string& d) { sparse(d + "/comm.dat", 802 * 70000); },
         "Overflow", "CONVPASS 0004:FFFF", "datconv: comm.dat: too many records (70000, at most 32766)\n"},
        {"data.dat is a directory", [](const std::string& d) { ::mkdir((d + "/Data.dat").c_str(), 0755); },
         "Path/File access error", "RECFILES 0002:0000", "datconv: Data.dat: cannot open: not a regular file\n"},
        {"comm.dat a dangling link", [](const std::string& d) { ::symlink("nowhere", (d + "/comm.dat").c_str()); },
         "File not found", "RECFILES 000A:0000", "datconv: comm.dat: cannot get status: No such file or directory\n"},
        {"read-only data.dat",
         [](const std::string& d) {
             writeFile(d + "/comm.dat", std::string(802, 'c'));
             writeFile(d + "/data.dat", std::string(518, 'd'));
             ::chmod((d + "/data.dat").c_str(), 0444);
         },
         "Path/File access error", "CONVPASS 0007:0000", "datconv: data.dat: cannot replace: the file is read-only\n",
         true},
        {"read-only comm.dat",
         [](const std::string& d) {
             writeFile(d + "/COMM.DAT", std::string(802, 'c'));
             ::chmod((d + "/COMM.DAT").c_str(), 0400);
         },
         "Path/File access error", "CONVPASS 0007:0000", "datconv: COMM.DAT: cannot delete: the file is read-only\n",
         true},
    };
    for (const Case& c : cases) {
        TempDir dir;
        c.setup(dir.path());
        auto before = test::snapshot(dir.path());
        Preflight p = inspect(dir.path());
        ASSERT_TRUE(p.refusal) << c.name;
        EXPECT_EQ(p.refusal->message, c.message) << c.name;
        EXPECT_EQ(addressOf(*p.refusal), c.address) << c.name;
        EXPECT_EQ(failureLine(p.refusal->message, p.refusal->detail), c.line) << c.name;
        EXPECT_EQ(p.refusal->afterConverting, c.afterConverting) << c.name;
        EXPECT_EQ(test::snapshot(dir.path()), before) << c.name;
    }
}

// A status or listing call that fails is reported with its own error, never
// taken for a missing or writable file.
TEST(Preflight, FailingSystemCallsAreReported) {
    struct Case {
        const char* call;
        int err;
        const char* message;
        const char* address;
        const char* line;
    } cases[] = {
        {"status", EIO, "Device I/O error", "RECFILES 000A:0000",
         "datconv: .: cannot get status: Input/output error\n"},
        {"findNames", EIO, "Device I/O error", "RECFILES 000C:0000",
         "datconv: .: cannot list the directory: Input/output error\n"},
        {"findNames", ENOMEM, "Device I/O error", "RECFILES 000C:0000",
         "datconv: .: cannot list the directory: Cannot allocate memory\n"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        writeFile(dir / "data.dat", std::string(518, 'd'));
        writeFile(dir / "comm.dat", std::string(802, 'c'));
        // The first call of its kind.
        test::FaultyDisk counter;
        inspect(dir.path(), &counter);
        const auto& log = counter.log();
        int at = static_cast<int>(
                     std::find_if(log.begin(), log.end(), [&](const test::Call& call) { return call.op == c.call; }) -
                     log.begin()) +
                 1;
        ASSERT_LE(at, static_cast<int>(log.size())) << c.call;
        test::FaultyDisk fs({test::Fault::error, at, c.err});
        Preflight p = inspect(dir.path(), &fs);
        ASSERT_TRUE(p.refusal) << c.call;
        EXPECT_EQ(p.refusal->message, c.message) << c.call;
        EXPECT_EQ(addressOf(*p.refusal), c.address) << c.call;
        EXPECT_EQ(failureLine(p.refusal->message, p.refusal->detail), c.line) << c.call;
    }
}

// The status of each old file, struck in turn: the file's own error, named.
TEST(Preflight, AFailingStatusOfAnOldFileIsNotAbsence) {
    for (const char* name : {"data.dat", "comm.dat"}) {
        TempDir dir;
        writeFile(dir / "data.dat", std::string(518, 'd'));
        writeFile(dir / "comm.dat", std::string(802, 'c'));
        test::FaultyDisk counter;
        inspect(dir.path(), &counter);
        // The status through links of the file itself.
        int at = 0;
        for (std::size_t i = 0; i < counter.log().size() && !at; ++i)
            if (counter.log()[i] == test::Call{"statusFollowing", name}) at = static_cast<int>(i) + 1;
        ASSERT_GT(at, 0);
        test::FaultyDisk fs({test::Fault::error, at, EACCES});
        Preflight p = inspect(dir.path(), &fs);
        ASSERT_TRUE(p.refusal) << name;
        EXPECT_EQ(p.refusal->message, "Path/File access error") << name;
        EXPECT_EQ(addressOf(*p.refusal), "RECFILES 000A:0000") << name;
        EXPECT_EQ(p.refusal->detail.file, name);
        EXPECT_EQ(p.refusal->detail.text, "cannot get status: Permission denied");
    }
}

// A directory that may be entered but not listed, where the status of one
// name fails with an error.
class UnlistableDirectory : public test::ForwardingDisk {
public:
    UnlistableDirectory(std::string failing, int err)
        : ForwardingDisk(system_), failing_(std::move(failing)), err_(err) {}
    DiskResult<std::vector<std::vector<std::string>>> findNames(const std::string&,
                                                                const std::vector<std::string>&) override {
        return {{}, {DiskCause::accessDenied, EACCES}};
    }
    DiskResult<FileStatus> status(const std::string& name) override {
        if (name == failing_) return {{}, {causeOf(DiskOp::status, err_), err_}};
        return ForwardingDisk::status(name);
    }

private:
    SystemDisk system_;
    std::string failing_;
    int err_;
};

// Where only the lower-case names can be looked up, a status that fails for
// any reason but absence is that failure, never a missing file.
TEST(Preflight, AFailingLookUpInADirectoryThatCannotBeListedIsNotAbsence) {
    struct Case {
        const char* name;
        int err;
        const char* message;
        const char* line;
    } cases[] = {
        {"data.dat", EIO, "Device I/O error", "datconv: data.dat: cannot get status: Input/output error\n"},
        {"comm.dat", EACCES, "Path/File access error", "datconv: comm.dat: cannot get status: Permission denied\n"},
        {"comm.dat", ENOMEDIUM, "Disk not ready", "datconv: comm.dat: cannot get status: No medium found\n"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        writeFile(dir / "data.dat", std::string(518, 'd'));
        writeFile(dir / "comm.dat", std::string(802, 'c'));
        UnlistableDirectory disk(c.name, c.err);
        Preflight p = inspect(dir.path(), &disk);
        ASSERT_TRUE(p.refusal) << c.name << " " << c.err;
        EXPECT_EQ(p.refusal->message, c.message) << c.name;
        EXPECT_EQ(addressOf(*p.refusal), "RECFILES 000A:0000") << c.name;
        EXPECT_EQ(failureLine(p.refusal->message, p.refusal->detail), c.line) << c.name;
        EXPECT_FALSE(p.refusal->afterConverting);
    }
    // Nothing failing: both found by their lower-case names.
    TempDir dir;
    writeFile(dir / "data.dat", std::string(518, 'd'));
    writeFile(dir / "comm.dat", std::string(802, 'c'));
    UnlistableDirectory disk("", 0);
    Preflight p = inspect(dir.path(), &disk);
    EXPECT_FALSE(p.refusal) << p.refusal->message;
    EXPECT_TRUE(p.data.present && p.comm.present);
    EXPECT_EQ(p.recordCount, 1);
}

}  // namespace
}  // namespace datconv
