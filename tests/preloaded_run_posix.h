// Running a program with the call interposer (call_interposer_posix.cpp)
// preloaded, and reading the calls it logged.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/data_set.h"
#include "tests/test_support.h"

namespace datconv::test {

using Settings = std::vector<std::pair<std::string, std::string>>;

// Runs program in cwd with the interposer preloaded and settings in its
// environment. Each test is a process of its own, so the environment is
// ours to set for the child and put back.
inline RunResult runPreloaded(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
                              Settings settings) {
    // A sanitized program wants its runtime first; the interposer needs none.
    const char* asan = std::getenv("ASAN_OPTIONS");
    settings.emplace_back("ASAN_OPTIONS", std::string(asan ? asan : "") + ":verify_asan_link_order=0");
    settings.emplace_back("LD_PRELOAD", DATCONV_INTERPOSER);
    Settings saved;
    for (const auto& [name, value] : settings) {
        const char* old = std::getenv(name.c_str());
        saved.emplace_back(name, old ? old : "");
        ::setenv(name.c_str(), value.c_str(), 1);
    }
    RunResult r = run(program, args, cwd);
    for (const auto& [name, value] : saved) {
        if (value.empty()) {
            ::unsetenv(name.c_str());
        } else {
            ::setenv(name.c_str(), value.c_str(), 1);
        }
    }
    return r;
}

using Call = std::vector<std::string>;  // name, arguments, result

inline std::vector<Call> readLog(const std::string& path) {
    std::vector<Call> calls;
    std::istringstream lines(readFile(path));
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        Call call;
        for (std::string w; words >> w;) call.push_back(w);
        calls.push_back(call);
    }
    return calls;
}

inline std::string lastPart(const std::string& path) { return std::filesystem::path(path).filename().string(); }

// A sample directory and a separate one for the log, which must not be
// among the files the run sees.
struct PreloadedRun {
    TempDir dir;
    TempDir logDir;
    DataSet data;
    explicit PreloadedRun(int records = 4) : data(DataSet::sample(records)) { data.place(dir.path()); }
    std::string log() const { return logDir / "calls.log"; }
    RunResult datconv(Settings settings) {
        settings.emplace_back("DATCONV_CALLS_LOG", log());
        return runPreloaded(DATCONV_PRELOADABLE_BINARY, {}, dir.path(), std::move(settings));
    }
};

// The first call at or after from that matches, or calls.size().
template <class Match>
std::size_t find(const std::vector<Call>& calls, std::size_t from, Match match) {
    for (std::size_t i = from; i < calls.size(); ++i)
        if (match(calls[i])) return i;
    return calls.size();
}

}  // namespace datconv::test
