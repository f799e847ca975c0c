#include "platform/console.h"

#include <cerrno>
#include <csignal>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>


namespace datconv::console {
namespace {


}  // namespace

bool stdinIsTerminal() { return ::isatty(STDIN_FILENO) == 1; }
bool stdoutIsTerminal() { return ::isatty(STDOUT_FILENO) == 1; }

bool stderrIsStdout() {
    struct stat out {}, err {};
    return ::fstat(STDOUT_FILENO, &out) == 0 && ::fstat(STDERR_FILENO, &err) == 0 && out.st_dev == err.st_dev &&
           out.st_ino == err.st_ino;
}

namespace {

void writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

}  // namespace

void writeOut(std::string_view bytes) { writeAll(STDOUT_FILENO, bytes); }
void writeErr(std::string_view bytes) { writeAll(STDERR_FILENO, bytes); }

void ignoreBreakKey() {
    std::signal(SIGINT, SIG_IGN);
    std::signal(SIGQUIT, SIG_IGN);
    // Standard output is for display only: a closed pipe there makes the
    // write fail (and writeOut ignore it) instead of ending the program.
    std::signal(SIGPIPE, SIG_IGN);
}

void waitForKey() {
    // Reading or setting the terminal from the background would stop us.
    if (::tcgetpgrp(STDIN_FILENO) != ::getpgrp()) return;
    // The pause lets a key that was already on its way (held down when the
    // failure happened) arrive, so that it is dropped rather than taken.
    timespec pause{0, 150'000'000};
    ::nanosleep(&pause, nullptr);
    termios saved{};
    bool haveSaved = ::tcgetattr(STDIN_FILENO, &saved) == 0;
    if (haveSaved) {
        termios raw = saved;
        // Without ISIG, Ctrl-C arrives as a key instead of an ignored signal.
        raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG);
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        ::tcsetattr(STDIN_FILENO, TCSANOW, &raw);
    }
    ::tcflush(STDIN_FILENO, TCIFLUSH);
    char key = 0;
    while (::read(STDIN_FILENO, &key, 1) < 0 && errno == EINTR) {
    }
    ::tcflush(STDIN_FILENO, TCIFLUSH);
    if (haveSaved) ::tcsetattr(STDIN_FILENO, TCSANOW, &saved);
}

bool closesWithProgram() { return false; }

void holdWindowBeforeClosing() {}

}  // namespace datconv::console
