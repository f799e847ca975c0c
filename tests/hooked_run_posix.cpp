#include "tests/hooked_run_posix.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <thread>

namespace datconv::test {

HookedRun::HookedRun(const std::string& dir, const Environment& hooks, const TempDir& scratch)
    : out_(scratch / "run.out"), err_(scratch / "run.err") {
    pid_ = ::fork();
    if (pid_ != 0) return;
    ::setsid();
    int in = ::open("/dev/null", O_RDONLY);
    int out = ::open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = ::open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    if (::chdir(dir.c_str()) != 0) ::_exit(126);
    if (!hooks.empty()) {
        ::setenv("LD_PRELOAD", DATCONV_RUN_HOOKS, 1);
        // A sanitized program wants its runtime loaded first; the hooks need
        // nothing of it.
        ::setenv("ASAN_OPTIONS", "verify_asan_link_order=0", 1);
    }
    for (const auto& [name, value] : hooks) ::setenv(name.c_str(), value.c_str(), 1);
    const char* program = hooks.empty() ? DATCONV_BINARY : DATCONV_PRELOADABLE_BINARY;
    ::execl(program, program, static_cast<char*>(nullptr));
    ::_exit(127);
}

HookedRun::~HookedRun() {
    if (ended_ || pid_ <= 0) return;
    kill();
    ::waitpid(pid_, &status_, 0);
}

void HookedRun::kill() {
    if (!ended_) ::kill(pid_, SIGKILL);
}

bool HookedRun::waitFor(const std::string& path) {
    for (;;) {
        if (exists(path)) return true;
        if (!ended_ && ::waitpid(pid_, &status_, WNOHANG) == pid_) ended_ = true;
        if (ended_) return exists(path);
        std::this_thread::yield();
    }
}

RunResult HookedRun::finish() {
    if (!ended_) ::waitpid(pid_, &status_, 0);
    ended_ = true;
    const int code = WIFEXITED(status_) ? WEXITSTATUS(status_) : 128 + WTERMSIG(status_);
    return {code, readFile(out_), readFile(err_)};
}

}  // namespace datconv::test
