#include "screen/terminal.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace datconv {
namespace {

constexpr long kPaintIntervalNs = 33'000'000;
constexpr char kRestore[] = "\x1b[0m\x1b[?25h";

// What the restore needs, kept where a signal handler may read it.
int gFd = -1;
termios gSaved{};
volatile std::sig_atomic_t gNeedsRestore = 0;

void writeAll(int fd, const char* p, std::size_t n) {
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return;
        p += w;
        n -= static_cast<std::size_t>(w);
    }
}

// Async-signal-safe: write, tcsetattr.
void restoreTerminal() {
    if (!gNeedsRestore) return;
    gNeedsRestore = 0;
    writeAll(gFd, kRestore, sizeof kRestore - 1);
    ::tcsetattr(gFd, TCSADRAIN, &gSaved);
}

extern "C" void restoreAtExit() { restoreTerminal(); }

extern "C" void restoreOnSignal(int sig) {
    int savedErrno = errno;
    restoreTerminal();
    // Die of the same signal, so the exit status still says what ended us.
    ::signal(sig, SIG_DFL);
    ::raise(sig);
    errno = savedErrno;
}

long elapsedNs(const timespec& from, const timespec& to) {
    return (to.tv_sec - from.tv_sec) * 1'000'000'000L + (to.tv_nsec - from.tv_nsec);
}

}  // namespace

std::unique_ptr<Terminal> Terminal::openControlling() {
    const char* term = std::getenv("TERM");
    if (!term || !*term || std::strcmp(term, "dumb") == 0) return nullptr;
    int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    if (::tcgetattr(fd, &gSaved) != 0) {
        ::close(fd);
        return nullptr;
    }
    gFd = fd;
    static bool registered = false;
    if (!registered) {
        registered = true;
        std::atexit(restoreAtExit);
        struct sigaction sa {};
        sa.sa_handler = restoreOnSignal;
        sigemptyset(&sa.sa_mask);
        for (int sig : {SIGTERM, SIGHUP}) {
            struct sigaction old {};
            // A signal the parent chose to ignore stays ignored.
            if (::sigaction(sig, nullptr, &old) == 0 && old.sa_handler != SIG_IGN) ::sigaction(sig, &sa, nullptr);
        }
    }
    termios quiet = gSaved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL);
    ::tcsetattr(fd, TCSADRAIN, &quiet);
    gNeedsRestore = 1;
    return std::unique_ptr<Terminal>(new Terminal(fd));
}

Terminal::Terminal(int fd) : fd_(fd) {}

Terminal::~Terminal() {
    restoreTerminal();
    ::close(fd_);
    gFd = -1;
}

void Terminal::changed(const TextScreen& screen) {
    // Called for every drawing operation, so the clock must be cheap; a few
    // milliseconds of resolution are plenty for 30 frames a second.
#ifdef CLOCK_MONOTONIC_COARSE
    constexpr clockid_t kClock = CLOCK_MONOTONIC_COARSE;
#else
    constexpr clockid_t kClock = CLOCK_MONOTONIC;
#endif
    timespec now{};
    ::clock_gettime(kClock, &now);
    if (painted_ && elapsedNs(lastPaint_, now) < kPaintIntervalNs) return;
    lastPaint_ = now;
    painted_ = true;
    paint(screen);
}

void Terminal::flush(const TextScreen& screen) { paint(screen); }

void Terminal::paint(const TextScreen& screen) {
    winsize ws{};
    int rows = TextScreen::rows;
    int columns = TextScreen::columns;
    if (::ioctl(fd_, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) {
        rows = ws.ws_row;
        columns = ws.ws_col;
    }
    // One write per frame: the terminal never shows half of one.
    std::string frame = renderer_.render(screen, rows, columns);
    writeAll(fd_, frame.data(), frame.size());
}

}  // namespace datconv
