// datconv.exe end to end on real directories: the files it leaves, its exit
// status and its report, with standard output redirected to a file.
#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>

#include "platform/disk.h"
#include "tests/data_set.h"
#include "tests/test_support.h"

namespace datconv {
namespace {

namespace fs = std::filesystem;
using test::DataSet;
using test::TempDir;

// The program beside this test program (CTest runs it in that folder).
std::string program() { return (fs::current_path() / DATCONV_BINARY).string(); }

std::string report(const std::string& line) { return "\r\n" + line + "\r\n"; }

bool endsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// A UTF-8 name as a path the file system functions take whole.
fs::path pathOf(const std::string& utf8) { return fs::path(std::u8string(utf8.begin(), utf8.end())); }

bool underWine() {
    HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll && ::GetProcAddress(ntdll, "wine_get_version");
}

// The name with the backslashes that Windows users type.
std::string backslashed(std::string name) {
    std::replace(name.begin(), name.end(), '/', '\\');
    return name;
}

std::vector<std::string> names(const std::string& dir) {
    std::vector<std::string> found;
    for (const auto& e : fs::directory_iterator(dir)) found.push_back(e.path().filename().string());
    std::sort(found.begin(), found.end());
    return found;
}

TEST(WindowsRun, ConvertsAsTheLiteralModelSays) {
    const DataSet data = DataSet::sample(300);
    TempDir dir;
    data.place(dir.path());
    auto r = test::run(program(), {dir.path()}, fs::current_path().string());
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(data.stateOf(dir.path()), DataSet::State::converted) << toString(data.stateOf(dir.path()));
    EXPECT_EQ(names(dir.path()), std::vector<std::string>{"data.dat"});
}

TEST(WindowsRun, AReadOnlyAttributeStopsBeforeAnythingIsReplaced) {
    const DataSet data = DataSet::sample(3);
    TempDir dir;
    data.place(dir.path());
    // The read-only attribute, as DOS's ATTRIB +R set it.
    fs::permissions(dir / "data.dat", fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    auto r = test::run(program(), {}, dir.path());
    EXPECT_EQ(r.exitCode, 255);
    EXPECT_TRUE(endsWith(r.out, report("Path/File access error in module CONVPASS at address 0007:0000"))) << r.out;
    EXPECT_EQ(r.err, "datconv: data.dat: cannot replace: the file is read-only\r\n");
    EXPECT_EQ(data.stateOf(dir.path()), DataSet::State::oldIntact);
    fs::permissions(dir / "data.dat", fs::perms::owner_write, fs::perm_options::add);
}

// The line names the folder in UTF-8, whatever the code page, and ends as
// standard output's lines do.
TEST(WindowsRun, AMissingDirectoryIsPathNotFound) {
    TempDir dir;
    const std::string missing = dir / "nowhere \xC5\x81ukasz";
    auto r = test::run(program(), {missing}, dir.path());
    EXPECT_EQ(r.exitCode, 255);
    EXPECT_EQ(r.out, report("Path not found in module CONVPASS at address 0008:0000"));
    EXPECT_TRUE(r.err.starts_with("datconv: " + missing + ": cannot enter the directory: ")) << r.err;
    EXPECT_TRUE(endsWith(r.err, "\r\n") && r.err.find('\n') == r.err.size() - 1) << r.err;
    EXPECT_TRUE(names(dir.path()).empty());
}

// Names outside the ANSI code page, as the argument and for --check. The
// code page's best fit of "Łukasz" is "Lukasz": that folder, beside it,
// must stay as it was.
TEST(WindowsRun, AFolderNamedOutsideTheAnsiCodePageIsTheOneConverted) {
    struct Case {
        const char* name;
        const char* bestFit;  // the name as the code page would pass it, when that is a name
    };
    for (const Case& c : {Case{"\xC5\x81ukasz", "Lukasz"}, Case{"Kunden M\xC3\xBCller", "Kunden Muller"},
                          Case{"\xCE\xA0\xCE\xB5\xCE\xBB\xCE\xAC\xCF\x84\xCE\xB5\xCF\x82", nullptr},
                          Case{"\xE5\xAE\xA2\xE6\x88\xB7", nullptr}}) {
        SCOPED_TRACE(c.name);
        const DataSet data = DataSet::sample(20);
        const DataSet decoy = DataSet::sample(20, 99);
        TempDir dir;
        // The data set's helpers take names in the code page: the folder
        // gets its real name only around the runs.
        fs::create_directory(dir / "plain");
        data.place(dir / "plain");
        if (c.bestFit) {
            fs::create_directory(dir / c.bestFit);
            decoy.place(dir / c.bestFit);
        }
        const std::string folder = dir / c.name;
        fs::rename(dir / "plain", pathOf(folder));
        auto check = test::run(program(), {"--check", folder}, dir.path());
        EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
        auto r = test::run(program(), {folder}, dir.path());
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
        EXPECT_EQ(r.err, "");
        fs::rename(pathOf(folder), dir / "plain");
        EXPECT_EQ(data.stateOf(dir / "plain"), DataSet::State::converted) << toString(data.stateOf(dir / "plain"));
        if (c.bestFit) {
            EXPECT_EQ(decoy.stateOf(dir / c.bestFit), DataSet::State::oldIntact);
        }
    }
}

// "C:\Kunden Daten\" as PowerShell 5.1 completes it reaches the program as
// C:\Kunden Daten" (and cmd leaves the spaces before a redirection).
TEST(WindowsRun, AQuotedFolderWithATrailingBackslashIsThatFolder) {
    const DataSet data = DataSet::sample(20);
    TempDir dir;
    fs::create_directory(dir / "Kunden Daten");
    data.place(dir / "Kunden Daten");
    const std::string folder = backslashed(dir / "Kunden Daten");
    auto check = test::runCommandLine(program(), " --check \"" + folder + "\\\"", dir.path());
    EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
    auto r = test::runCommandLine(program(), " \"" + folder + "\\\"   ", dir.path());
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(data.stateOf(dir / "Kunden Daten"), DataSet::State::converted);
}

// Whether Windows lets a program that says it is aware of long paths (as
// datconv.exe's manifest says) use them: the system setting
// LongPathsEnabled. Wine has no such limit to lift.
bool longPathsOn() {
    if (underWine()) return true;
    DWORD on = 0, size = sizeof on;
    return ::RegGetValueW(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Control\\FileSystem", L"LongPathsEnabled",
                          RRF_RT_REG_DWORD, nullptr, &on, &size) == ERROR_SUCCESS &&
           on == 1;
}

// Deeper than the 260 characters a program without long-path awareness may
// use. This test program has none: it reaches the folder by the \\?\ names
// that are never limited, and fills it while its name is still short.
TEST(WindowsRun, AFolderDeeperThan260CharactersConverts) {
    if (!longPathsOn())
        GTEST_SKIP() << "long paths are off in this Windows (LongPathsEnabled under "
                        "HKLM\\SYSTEM\\CurrentControlSet\\Control\\FileSystem)";
    const DataSet data = DataSet::sample(20);
    TempDir dir;
    std::string deep = dir.path();
    while (deep.size() <= 300) deep += "/" + std::string(40, 'k') + std::to_string(deep.size());
    const fs::path unlimited = L"\\\\?\\" + pathOf(backslashed(deep)).wstring();
    fs::create_directories(unlimited.parent_path());
    fs::create_directory(dir / "short");
    data.place(dir / "short");
    fs::rename(pathOf(dir / "short"), unlimited);
    auto r = test::run(program(), {backslashed(deep)}, dir.path());
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    fs::rename(unlimited, pathOf(dir / "short"));
    EXPECT_EQ(data.stateOf(dir / "short"), DataSet::State::converted) << toString(data.stateOf(dir / "short"));
    // The empty folders, deepest first: TempDir cannot reach them by their
    // short names.
    std::error_code ignored;
    for (fs::path p = unlimited.parent_path(); p.wstring().size() > pathOf(dir.path()).wstring().size() + 4;
         p = p.parent_path())
        fs::remove(p, ignored);
}

// A case-sensitive folder (as Wine's and WSL's are, and NTFS folders may
// be) holding both spellings: refused as on POSIX, nothing changed.
TEST(WindowsRun, TwoSpellingsOfDataDatAreRefused) {
    const DataSet data = DataSet::sample(3);
    TempDir dir;
    data.place(dir.path());
    // The folder made case-sensitive (Windows 10 1803 and later, on NTFS,
    // where the system allows it); then a name that differs from an existing
    // one only in case is a new file.
    const std::wstring folder = pathOf(dir.path()).wstring();
    HANDLE d =
        ::CreateFileW(folder.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (d != INVALID_HANDLE_VALUE) {
        constexpr auto kFileCaseSensitiveInfo = static_cast<FILE_INFO_BY_HANDLE_CLASS>(23);
        ULONG caseSensitive = 1;  // FILE_CS_FLAG_CASE_SENSITIVE_DIR
        ::SetFileInformationByHandle(d, kFileCaseSensitiveInfo, &caseSensitive, sizeof caseSensitive);
        ::CloseHandle(d);
    }
    const std::wstring upper = (pathOf(dir / "DATA.DAT")).wstring();
    HANDLE h = ::CreateFileW(upper.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_FLAG_POSIX_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        GTEST_SKIP()
            << "this file system cannot hold DATA.DAT beside data.dat (under Wine: scripts/wine-two-spellings-check)";
    DWORD written = 0;
    ::WriteFile(h, data.data.data(), static_cast<DWORD>(data.data.size()), &written, nullptr);
    ::CloseHandle(h);
    ASSERT_EQ(names(dir.path()), (std::vector<std::string>{"DATA.DAT", "comm.dat", "data.dat"}));
    auto r = test::run(program(), {}, dir.path());
    EXPECT_EQ(r.exitCode, 255);
    EXPECT_EQ(r.out, report("File already exists in module CONVPASS at address 0003:0000"));
    EXPECT_TRUE(r.err.starts_with("datconv: ")) << r.err;
    EXPECT_EQ(data.stateOf(dir.path()), DataSet::State::oldIntact);
    EXPECT_EQ(names(dir.path()), (std::vector<std::string>{"DATA.DAT", "comm.dat", "data.dat"}));
}

// A first run holds the directory's lock (taken here just as a run takes
// it): a second run is refused and changes nothing.
TEST(WindowsRun, ASecondRunIsRefusedWhileTheFirstHoldsTheDirectory) {
    const DataSet data = DataSet::sample(3);
    TempDir dir;
    data.place(dir.path());
    SystemDisk disk;
    auto first = disk.lockDirectory(dir.path());
    ASSERT_TRUE(first.ok()) << disk.errorText(first.error);
    auto r = test::run(program(), {}, dir.path());
    EXPECT_EQ(r.exitCode, 255);
    EXPECT_EQ(r.out, report("Permission denied in module CONVPASS at address 0001:0000"));
    EXPECT_EQ(r.err, "datconv: .: another run of datconv is converting in this directory\r\n");
    EXPECT_EQ(data.stateOf(dir.path()), DataSet::State::oldIntact);
    EXPECT_EQ(names(dir.path()), (std::vector<std::string>{"comm.dat", "data.dat"}));
    ASSERT_FALSE(disk.close(first.value));
    // Given back, the directory converts.
    r = test::run(program(), {}, dir.path());
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(data.stateOf(dir.path()), DataSet::State::converted);
}

TEST(WindowsRun, NeitherFilePresentIsFileNotFound) {
    TempDir dir;
    auto r = test::run(program(), {}, dir.path());
    EXPECT_EQ(r.exitCode, 255);
    EXPECT_EQ(r.out, report("File not found in module CONVPASS at address 0002:0000"));
    EXPECT_EQ(r.err, "datconv: neither data.dat nor comm.dat is in this directory\r\n");
    EXPECT_TRUE(names(dir.path()).empty());
}

}  // namespace
}  // namespace datconv

namespace datconv {
namespace {

// Another program holding a file with the given sharing (see
// tests/hold_file_win32.cpp): it lets go releaseMs after watch has
// watchSize bytes, and at the latest when this object goes.
class HeldFile {
public:
    HeldFile(const std::string& file, const char* sharing, const std::string& watch, std::int64_t watchSize,
             unsigned releaseMs) {
        static int serial = 0;
        const std::wstring event =
            L"datconv-hold-" + std::to_wstring(::GetCurrentProcessId()) + L"-" + std::to_wstring(++serial);
        ready_ = ::CreateEventW(nullptr, TRUE, FALSE, event.c_str());
        std::wstring commandLine = L"\"" + (fs::current_path() / DATCONV_HOLD_FILE).wstring() + L"\" \"" +
                                   pathOf(file).wstring() + L"\" " + fs::path(sharing).wstring() + L" " + event +
                                   L" \"" + pathOf(watch).wstring() + L"\" " + std::to_wstring(watchSize) + L" " +
                                   std::to_wstring(releaseMs);
        STARTUPINFOW si{};
        si.cb = sizeof si;
        if (!::CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr,
                              &si, &process_))
            return;
        // Wine's first start of a program may take a while.
        const HANDLE either[] = {ready_, process_.hProcess};
        holding_ = ::WaitForMultipleObjects(2, either, FALSE, 120000) == WAIT_OBJECT_0;
    }
    ~HeldFile() {
        if (process_.hProcess) {
            ::TerminateProcess(process_.hProcess, 1);
            ::WaitForSingleObject(process_.hProcess, INFINITE);
            ::CloseHandle(process_.hThread);
            ::CloseHandle(process_.hProcess);
        }
        if (ready_) ::CloseHandle(ready_);
    }
    HeldFile(const HeldFile&) = delete;
    HeldFile& operator=(const HeldFile&) = delete;

    bool holding() const { return holding_; }
    // Whether it let go by itself (rather than being ended).
    bool letGo() const {
        return process_.hProcess && ::WaitForSingleObject(process_.hProcess, 120000) == WAIT_OBJECT_0 &&
               exitCode() == 0;
    }

private:
    DWORD exitCode() const {
        DWORD code = 1;
        ::GetExitCodeProcess(process_.hProcess, &code);
        return code;
    }
    HANDLE ready_ = nullptr;
    PROCESS_INFORMATION process_{};
    bool holding_ = false;
};

constexpr int kRecords = 40;
constexpr std::int64_t kNewSize = kRecords * 1743;

// A scanner or indexer that has the file for a moment, past the first try
// of the create, rename or delete: the run waits for it and converts.
TEST(WindowsBusyFiles, AFileHeldForAMomentIsWaitedFor) {
    struct Case {
        const char* held;
        const char* sharing;
        const char* watch;  // it lets go once this file...
        std::int64_t watchSize;  // ...has this size: a moment after the run's first try
    };
    for (const Case& c : {
             // data.dat open for reading and writing by others, not for its
             // deletion: the rename over it waits.
             Case{"data.dat", "rw", "data.tmp", kNewSize},
             // comm.dat the same: its deletion waits.
             Case{"comm.dat", "rw", "data.dat", kNewSize},
             // A data.tmp left behind, open with every sharing: its name
             // stays until the holder lets go, so the new one waits.
             Case{"data.tmp", "rwd", "-", 0},
         }) {
        SCOPED_TRACE(c.held);
        const DataSet data = DataSet::sample(kRecords);
        TempDir dir;
        data.place(dir.path());
        if (std::string(c.held) == "data.tmp") test::writeFile(dir / "data.tmp", "left from before");
        HeldFile holder(dir / c.held, c.sharing, std::string(c.watch) == "-" ? "-" : dir / c.watch, c.watchSize,
                        std::string(c.watch) == "-" ? 1500 : 700);
        ASSERT_TRUE(holder.holding());
        auto r = test::run(program(), {}, dir.path());
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(holder.letGo());
        EXPECT_EQ(data.stateOf(dir.path()), DataSet::State::converted) << toString(data.stateOf(dir.path()));
    }
}

// A hold that outlasts the retries: the report says that another program
// has the file, and the files are as the pass leaves them after that step;
// once data.dat is converted, the report and the line say that comm.dat is
// left to delete.
TEST(WindowsBusyFiles, AHoldThatOutlastsTheRetriesIsReportedAsAnotherProgramsHold) {
    struct Case {
        const char* held;
        const char* address;
        const char* line;
        DataSet::State state;
        const char* note;  // after the report
        const char* lineEnd;  // after the hold, on the line
    };
    const std::string hold =
        "another program has the file open and does not let go of it (close that program, or "
        "wait for it to finish, then run datconv again)";
    for (const Case& c : {
             Case{"data.dat", "0008:0000", "datconv: data.tmp: cannot rename to data.dat: ", DataSet::State::oldIntact,
                  "", ""},
             Case{"comm.dat", "0007:0000", "datconv: comm.dat: cannot delete: ", DataSet::State::newComplete,
                  "data.dat is converted; delete comm.dat, which is left over.\r\n",
                  "; data.dat is converted, delete comm.dat"},
         }) {
        SCOPED_TRACE(c.held);
        const DataSet data = DataSet::sample(kRecords);
        TempDir dir;
        data.place(dir.path());
        HeldFile holder(dir / c.held, "rw", "-", 0, 600000);
        ASSERT_TRUE(holder.holding());
        auto r = test::run(program(), {}, dir.path());
        EXPECT_EQ(r.exitCode, 255);
        EXPECT_TRUE(endsWith(
            r.out, report(std::string("Permission denied in module RECFILES at address ") + c.address) + c.note))
            << r.out;
        EXPECT_EQ(r.err, c.line + hold + c.lineEnd + "\r\n");
        EXPECT_EQ(data.stateOf(dir.path()), c.state) << toString(data.stateOf(dir.path()));
    }
}

}  // namespace
}  // namespace datconv

namespace datconv {
namespace {

// Starts the program in a console of its own that nobody sees (as a
// scheduled task's), standard input and output the console's, and returns
// its exit status; -1 when it is still waiting after two minutes.
int runInHiddenConsole(const std::string& cwd) {
    std::wstring commandLine = L"\"" + fs::path(program()).wstring() + L"\"";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESHOWWINDOW;
    si.wShowWindow = SW_HIDE;
    PROCESS_INFORMATION pi{};
    if (!::CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, CREATE_NEW_CONSOLE, nullptr,
                          pathOf(cwd).wstring().c_str(), &si, &pi))
        return -2;
    DWORD code = static_cast<DWORD>(-1);
    if (::WaitForSingleObject(pi.hProcess, 120000) == WAIT_OBJECT_0) {
        ::GetExitCodeProcess(pi.hProcess, &code);
    } else {
        ::TerminateProcess(pi.hProcess, 1);
        ::WaitForSingleObject(pi.hProcess, INFINITE);
    }
    ::CloseHandle(pi.hThread);
    ::CloseHandle(pi.hProcess);
    return static_cast<int>(code);
}

// No key can reach a hidden console: a failure there ends the program at
// once instead of waiting for ever, and so does a success.
TEST(WindowsConsole, AHiddenConsoleNeverWaitsForAKey) {
    if (underWine())
        GTEST_SKIP() << "Wine gives a new console no console handles without a terminal "
                        "(scripts/wine-hidden-console-check shows the hidden start in a tmux pane)";
    TempDir empty;
    EXPECT_EQ(runInHiddenConsole(empty.path()), 255);
    const DataSet data = DataSet::sample(3);
    TempDir dir;
    data.place(dir.path());
    EXPECT_EQ(runInHiddenConsole(dir.path()), 0);
    EXPECT_EQ(data.stateOf(dir.path()), DataSet::State::converted);
}

}  // namespace
}  // namespace datconv
