// Helpers for tests that work with real files and the real program.
#pragma once

#ifndef _WIN32
#include <sys/types.h>
#endif

#include <functional>
#include <string>
#include <vector>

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

// Runs body in a child process with standard output and error going to
// files, and returns its exit code and what it printed.
RunResult runInChild(const std::function<void()>& body);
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
