#include "screen/terminal.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "platform/terminal_io.h"
#include "screen/terminal_signals.h"

namespace datconv {
namespace {

constexpr long kPaintIntervalNs = 33'000'000;
constexpr long kLineIntervalNs = 100'000'000;
constexpr unsigned kCallsPerClockRead = 8;

long elapsedNs(const timespec& from, const timespec& to) {
    return (to.tv_sec - from.tv_sec) * 1'000'000'000L + (to.tv_nsec - from.tv_nsec);
}

}  // namespace

std::unique_ptr<Terminal> Terminal::openControlling() {
    int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    termios probe{};
    if (::tcgetattr(fd, &probe) != 0) {
        ::close(fd);
        return nullptr;
    }
    const char* term = std::getenv("TERM");
    bool dumb = !term || !*term || std::strcmp(term, "dumb") == 0;
    return std::unique_ptr<Terminal>(
        new Terminal(fd, dumb, dumb ? GlyphSet::ascii() : GlyphSet::forTerminal(term, fd)));
}

Terminal::Terminal(int fd, bool dumb, GlyphSet glyphs) : fd_(fd), dumb_(dumb), renderer_(std::move(glyphs)) {
    // A dumb terminal keeps its settings: there is nothing to restore, and
    // the console's own key wait will do.
    if (!dumb_) terminal_signals::install(fd);
}

Terminal::~Terminal() {
    if (dumb_) {
        if (!lineLeft_ && terminal_io::inForeground(fd_)) terminal_io::writeAll(fd_, lines_.end());
    } else {
        terminal_signals::Held held;
        terminal_signals::restore();
    }
    ::close(fd_);
}

void Terminal::changed(const TextScreen& screen) {
    // Called for every drawing operation or batch of them (two per record),
    // so the clock is read only every few calls, and a cheap one: a few
    // milliseconds of resolution are plenty for 30 frames a second.
    const bool continued = terminal_signals::continued();
    if (painted_ && !continued && ++calls_ % kCallsPerClockRead != 0) return;
#ifdef CLOCK_MONOTONIC_COARSE
    constexpr clockid_t kClock = CLOCK_MONOTONIC_COARSE;
#else
    constexpr clockid_t kClock = CLOCK_MONOTONIC;
#endif
    timespec now{};
    ::clock_gettime(kClock, &now);
    // After SIGCONT the whole screen is repainted at once.
    if (painted_ && !continued && elapsedNs(lastPaint_, now) < (dumb_ ? kLineIntervalNs : kPaintIntervalNs)) return;
    lastPaint_ = now;
    painted_ = true;
    paint(screen);
}

void Terminal::flush(const TextScreen& screen) { paint(screen); }

// Whether the terminal may be drawn on now; takes it when it may.
bool Terminal::ready() {
    if (dumb_) return terminal_io::inForeground(fd_);
    bool continued = terminal_signals::takeContinued();
    bool owned = terminal_signals::owned();
    if (owned && !continued) return true;
    if (!owned && !terminal_signals::take()) return false;
    renderer_.invalidate();  // newly taken: whatever the terminal shows is not ours
    return true;
}

void Terminal::paint(const TextScreen& screen) {
    terminal_signals::Held held;
    if (!ready()) return;
    if (dumb_) {
        terminal_io::writeAll(fd_, lines_.show(screen));
        return;
    }
    winsize ws{};
    int rows = TextScreen::rows;
    int columns = TextScreen::columns;
    if (::ioctl(fd_, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) {
        rows = ws.ws_row;
        columns = ws.ws_col;
    }
    // One write per frame: the terminal never shows half of one.
    terminal_io::writeAll(fd_, renderer_.render(screen, rows, columns));
}

bool Terminal::waitForKey() {
    if (dumb_) return false;
    {
        terminal_signals::Held held;
        terminal_signals::useKeyWaitMode();
        if (!terminal_signals::take()) return true;
    }
    terminal_io::awaitOneKey(fd_);
    terminal_signals::Held held;
    terminal_signals::release();
    return true;
}

}  // namespace datconv
