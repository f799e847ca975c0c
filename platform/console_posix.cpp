#include "platform/console.h"

#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>

#include "platform/terminal_io.h"

namespace datconv::console {

bool stdinIsTerminal() { return ::isatty(STDIN_FILENO) == 1; }
bool stdoutIsTerminal() { return ::isatty(STDOUT_FILENO) == 1; }

bool stderrIsStdout() {
    struct stat out {};
    struct stat err {};
    return ::fstat(STDOUT_FILENO, &out) == 0 && ::fstat(STDERR_FILENO, &err) == 0 && out.st_dev == err.st_dev &&
           out.st_ino == err.st_ino;
}

void writeOut(std::string_view bytes) { terminal_io::writeAll(STDOUT_FILENO, bytes); }
void writeErr(std::string_view bytes) { terminal_io::writeAll(STDERR_FILENO, bytes); }

void ignoreBreakKey() {
    std::signal(SIGINT, SIG_IGN);
    std::signal(SIGQUIT, SIG_IGN);
    // Standard output is for display only: a closed pipe there makes the
    // write fail (and writeOut ignore it) instead of ending the program.
    std::signal(SIGPIPE, SIG_IGN);
}

void waitForKey() {
    if (!terminal_io::inForeground(STDIN_FILENO)) return;
    termios saved{};
    bool haveSaved = ::tcgetattr(STDIN_FILENO, &saved) == 0;
    if (haveSaved) {
        termios mode = saved;
        terminal_io::toKeyWaitMode(mode);
        ::tcsetattr(STDIN_FILENO, TCSANOW, &mode);
    }
    terminal_io::awaitOneKey(STDIN_FILENO);
    if (haveSaved) ::tcsetattr(STDIN_FILENO, TCSANOW, &saved);
}

bool closesWithProgram() { return false; }

void holdWindowBeforeClosing() {}

}  // namespace datconv::console
