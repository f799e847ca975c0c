// The real program started in a directory, with the test hooks preloaded
// (run_hooks_preload.cpp) when any is asked for; standard input from
// /dev/null, standard output and error to files, no controlling terminal.
#pragma once

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/test_support.h"

namespace datconv::test {

class HookedRun {
public:
    using Environment = std::vector<std::pair<std::string, std::string>>;
    // hooks: the variables that ask for them; scratch: where the output
    // goes, one directory for each run at a time.
    HookedRun(const std::string& dir, const Environment& hooks, const TempDir& scratch);
    ~HookedRun();  // kills a run not yet finished
    HookedRun(const HookedRun&) = delete;
    HookedRun& operator=(const HookedRun&) = delete;

    // True once path exists; false when the run ended first.
    bool waitFor(const std::string& path);
    // Ends the run as a power cut or a user's kill -9 would.
    void kill();
    // Waits for the end: the exit code (128 + signal when killed) and what
    // it printed.
    RunResult finish();

private:
    pid_t pid_ = -1;
    int status_ = 0;
    bool ended_ = false;
    std::string out_, err_;
};

}  // namespace datconv::test
