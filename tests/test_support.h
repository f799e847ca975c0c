// Helpers for tests that work with real files and the real program.
#pragma once

#ifndef _WIN32
#include <sys/types.h>
#endif

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "pass/failure.h"

namespace datconv::test {

// A fresh directory, removed with everything in it at the end.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

std::string readFile(const std::string& path);  // "" when missing
void writeFile(const std::string& path, const std::string& bytes);
bool exists(const std::string& path);  // without following a last link
std::string repeat(const std::string& unit, std::size_t times);

struct RunResult {
    int exitCode = -1;  // 128 + signal when killed
    std::string out;
    std::string err;
};

// The report the program writes for message at address ("RECFILES 0104:0001",
// the module and the address as users read them), written out here rather
// than taken from the program.
std::string report(const std::string& message, const std::string& address);

// What the program prints and returns once a run has ended with failure,
// standard output and error being files: exit status 255, the report and
// the standard-error line; 0 and nothing when there was none.
RunResult endOfRun(const std::optional<Failure>& failure);
// Ends the process (a child's) as main ends after a run that ended with
// failure.
[[noreturn]] void exitAsProgram(const std::optional<Failure>& failure);

#ifdef _WIN32
// Runs program with args in directory cwd, standard input from the null
// device, standard output and error to files, without a console.
RunResult run(const std::string& program, const std::vector<std::string>& args, const std::string& cwd);
// The same with the command line after the program's name given as typed
// (UTF-8), quotes and all.
RunResult runCommandLine(const std::string& program, const std::string& tail, const std::string& cwd);
#else
// Runs program with args in directory cwd, standard input from /dev/null,
// without a controlling terminal; as user (and that user's group id) when
// given.
RunResult run(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
              uid_t user = static_cast<uid_t>(-1));

// Starts program with args in directory cwd, in a session of its own, after
// prepare has run in the child (to set up its standard descriptors, say);
// returns its process id.
pid_t start(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
            const std::function<void()>& prepare);
// Waits for the child pid to end: its exit code, 128 + signal when killed.
int waitFor(pid_t pid);

// Runs body in a child process with standard output and error going to
// files, and returns its exit code and what it printed.
RunResult runInChild(const std::function<void()>& body);

// A copy of program that any user may run, wherever the build lies (a
// checkout in a private folder cannot be entered by another user).
class ProgramForAnyone {
public:
    explicit ProgramForAnyone(const std::string& program);
    const std::string& path() const { return path_; }

private:
    TempDir dir_;
    std::string path_;
};

// True when every directory from path up, and path itself, may be entered
// by anyone.
bool reachableByAnyone(const std::string& path);

#ifdef DATCONV_BINARY
// The program under test, run in dir.
inline RunResult runDatconv(const TempDir& dir, const std::vector<std::string>& args = {},
                            uid_t user = static_cast<uid_t>(-1)) {
    return run(DATCONV_BINARY, args, dir.path(), user);
}
#endif

// Everything about the entries of dir (itself included, as ".") that a look
// must not change: kind and mode, size, modification time, contents.
std::map<std::string, std::string> snapshot(const std::string& dir);
#endif

}  // namespace datconv::test

namespace datconv {
class TextScreen;
}

namespace datconv::test {

// Characters of row, columns first..last (1-based, inclusive).
std::string rowText(const TextScreen& screen, int row, int first = 1, int last = 80);
// True when every cell of row, columns first..last, has attribute attr.
bool rowHasAttribute(const TextScreen& screen, int row, int first, int last, int attr);

}  // namespace datconv::test
