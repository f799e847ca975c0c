#include "screen/terminal.h"

#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <strings.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "screen/terminfo.h"

namespace datconv {
namespace {

constexpr long kPaintIntervalNs = 33'000'000;
constexpr long kLineIntervalNs = 100'000'000;
constexpr unsigned kCallsPerClockRead = 8;
constexpr char kRestore[] = "\x1b[0m\x1b[?25h";
constexpr char kShowCursor[] = "\x1b[?25h";
constexpr int kHandled[] = {SIGTERM, SIGHUP, SIGTSTP, SIGCONT};

// The terminal's state, kept where the signal handlers reach it.
int gFd = -1;
termios gSaved{};                            // the settings to put back
volatile std::sig_atomic_t gOwned = 0;       // our settings are in force
volatile std::sig_atomic_t gContinued = 0;   // SIGCONT came: repaint all
volatile std::sig_atomic_t gKeyWait = 0;     // taking means the key wait's modes
struct sigaction gOld[std::size(kHandled)]{};
bool gInstalled[std::size(kHandled)]{};

void writeAll(int fd, const char* p, std::size_t n) {
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return;
        p += w;
        n -= static_cast<std::size_t>(w);
    }
}

// Changing a terminal's settings from a background process group would stop
// the program (SIGTTOU), and the terminal belongs to the foreground job then.
bool foreground(int fd) { return fd >= 0 && ::tcgetpgrp(fd) == ::getpgrp(); }

// Async-signal-safe from here to the handlers: tcgetpgrp, tc[gs]etattr, write.

// Takes the terminal when the program is in the foreground: the settings in
// force become the ones to put back (unless already taken), then echo goes
// off; for the key wait, line editing and signal keys go off as well, so
// that Ctrl-C is a key, and the cursor is shown.
bool take() {
    if (!foreground(gFd)) return false;
    if (!gOwned && ::tcgetattr(gFd, &gSaved) != 0) return false;
    termios mode = gSaved;
    mode.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL);
    if (gKeyWait) {
        mode.c_lflag &= ~static_cast<tcflag_t>(ICANON | ISIG);
        mode.c_cc[VMIN] = 1;
        mode.c_cc[VTIME] = 0;
    }
    ::tcsetattr(gFd, TCSADRAIN, &mode);
    gOwned = 1;
    if (gKeyWait) writeAll(gFd, kShowCursor, sizeof kShowCursor - 1);
    return true;
}

// Puts the terminal back as it was taken: settings, colours, cursor shown.
// In the background the shell has the terminal and has put its own settings
// back; nothing is touched then.
void release() {
    if (!gOwned) return;
    gOwned = 0;
    if (!foreground(gFd)) return;
    writeAll(gFd, kRestore, sizeof kRestore - 1);
    ::tcsetattr(gFd, TCSADRAIN, &gSaved);
}

extern "C" void releaseAtExit() { release(); }

extern "C" void onTerminate(int sig) {
    int savedErrno = errno;
    release();
    // Die of the same signal, so the exit status still says what ended us.
    ::signal(sig, SIG_DFL);
    ::raise(sig);
    errno = savedErrno;
}

extern "C" void onContinue(int) {
    int savedErrno = errno;
    // Continued in the background (bg, or stopped and resumed by someone
    // else): the shell has the terminal and has put its settings back.
    if (!take()) gOwned = 0;
    gContinued = 1;
    errno = savedErrno;
}

extern "C" void onStop(int sig) {
    int savedErrno = errno;
    release();
    // Stop as the default action would, then carry on here once continued
    // (onContinue has taken the terminal again by then).
    struct sigaction ours {};
    ::sigaction(sig, nullptr, &ours);
    ::signal(sig, SIG_DFL);
    ::raise(sig);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
    ::sigaction(sig, &ours, nullptr);
    errno = savedErrno;
}

void installHandlers() {
    struct sigaction sa {};
    sigemptyset(&sa.sa_mask);
    for (int sig : kHandled) sigaddset(&sa.sa_mask, sig);
    sa.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < std::size(kHandled); ++i) {
        int sig = kHandled[i];
        if (::sigaction(sig, nullptr, &gOld[i]) != 0) continue;
        // A signal the parent chose to ignore stays ignored: under nohup a
        // hangup must not end the run.
        if (gOld[i].sa_handler == SIG_IGN && sig != SIGCONT) continue;
        sa.sa_handler = sig == SIGCONT ? onContinue : sig == SIGTSTP ? onStop : onTerminate;
        gInstalled[i] = ::sigaction(sig, &sa, nullptr) == 0;
    }
}

void restoreHandlers() {
    for (std::size_t i = 0; i < std::size(kHandled); ++i)
        if (gInstalled[i]) ::sigaction(kHandled[i], &gOld[i], nullptr);
}

// Holds the handled signals for a scope: a restore never lands inside a
// frame's escape sequence, and the state stays consistent.
class HeldSignals {
public:
    HeldSignals() {
        sigset_t set;
        sigemptyset(&set);
        for (int sig : kHandled) sigaddset(&set, sig);
        ::sigprocmask(SIG_BLOCK, &set, &old_);
    }
    ~HeldSignals() { ::sigprocmask(SIG_SETMASK, &old_, nullptr); }
    HeldSignals(const HeldSignals&) = delete;
    HeldSignals& operator=(const HeldSignals&) = delete;

private:
    sigset_t old_;
};

// The locale's character set, asked without changing the program's own
// locale (which stays "C" for everything else).
bool localeIsUtf8() {
    locale_t locale = ::newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(nullptr));
    if (locale == static_cast<locale_t>(nullptr)) return false;
    const char* codeset = ::nl_langinfo_l(CODESET, locale);
    bool utf8 = codeset && (::strcasecmp(codeset, "UTF-8") == 0 || ::strcasecmp(codeset, "UTF8") == 0);
    ::freelocale(locale);
    return utf8;
}

bool hasC1(std::string_view s) {
    for (char c : s)
        if (static_cast<unsigned char>(c) >= 0x80 && static_cast<unsigned char>(c) <= 0x9F) return true;
    return false;
}

GlyphSet glyphsFor(const char* term, int fd) {
    if (localeIsUtf8()) return GlyphSet::utf8();
    // Not UTF-8: the terminal's own line drawing, or plain ASCII. A byte
    // from 0x80 to 0x9F would be a control code on an 8-bit terminal.
    auto lines = terminfoLineDrawing(term, fd);
    if (!lines || hasC1(lines->enter) || hasC1(lines->exit) || hasC1(lines->enable)) return GlyphSet::ascii();
    return GlyphSet::lineDrawing(lines->acsc, lines->enter, lines->exit, lines->enable);
}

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
    return std::unique_ptr<Terminal>(new Terminal(fd, dumb, dumb ? GlyphSet::ascii() : glyphsFor(term, fd)));
}

Terminal::Terminal(int fd, bool dumb, GlyphSet glyphs) : fd_(fd), dumb_(dumb), renderer_(std::move(glyphs)) {
    // A dumb terminal keeps its settings: there is nothing to restore, and
    // the console's own key wait will do.
    if (dumb_) return;
    gFd = fd;
    static bool registered = false;
    if (!registered) {
        registered = true;
        std::atexit(releaseAtExit);
    }
    installHandlers();
}

Terminal::~Terminal() {
    if (dumb_) {
        // End the last line shown, so that what follows starts on its own.
        if (lineRow_ != 0 && foreground(fd_)) writeAll(fd_, "\r\n", 2);
    } else {
        HeldSignals held;
        release();
        restoreHandlers();
        gFd = -1;
    }
    ::close(fd_);
}

void Terminal::changed(const TextScreen& screen) {
    // Called for every drawing operation (a dozen per record), so the clock
    // is read only every few calls, and a cheap one: a few milliseconds of
    // resolution are plenty for 30 frames a second.
    if (painted_ && !gContinued && ++calls_ % kCallsPerClockRead != 0) return;
#ifdef CLOCK_MONOTONIC_COARSE
    constexpr clockid_t kClock = CLOCK_MONOTONIC_COARSE;
#else
    constexpr clockid_t kClock = CLOCK_MONOTONIC;
#endif
    timespec now{};
    ::clock_gettime(kClock, &now);
    // After SIGCONT the whole screen is repainted at once.
    if (painted_ && !gContinued && elapsedNs(lastPaint_, now) < (dumb_ ? kLineIntervalNs : kPaintIntervalNs)) return;
    lastPaint_ = now;
    painted_ = true;
    paint(screen);
}

void Terminal::flush(const TextScreen& screen) { paint(screen); }

// Whether the terminal may be drawn on now; takes it when it may.
bool Terminal::ready() {
    if (dumb_) return foreground(fd_);
    bool continued = gContinued;
    gContinued = 0;
    if (gOwned && !continued) return true;
    if (!gOwned && !take()) return false;
    renderer_.invalidate();  // newly taken: whatever the terminal shows is not ours
    return true;
}

void Terminal::paint(const TextScreen& screen) {
    HeldSignals held;
    if (!ready()) return;
    if (dumb_) {
        showLines(screen);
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
    std::string frame = renderer_.render(screen, rows, columns);
    writeAll(fd_, frame.data(), frame.size());
}

// A terminal that cannot place the cursor shows the grid's printed rows as
// lines in the order of the rows: a row shown last is rewritten in place
// after a carriage return, a row further on starts a new line. Only text in
// the screen's normal colours counts (the panel is not shown), and a row
// that became blank is not shown.
void Terminal::showLines(const TextScreen& screen) {
    std::string out;
    for (int r = 1; r <= TextScreen::rows; ++r) {
        std::string text;
        for (int c = 1; c <= TextScreen::columns; ++c) {
            const Cell& cell = screen.cell(r, c);
            bool shown = cell.attr == TextScreen::textAttribute && cell.ch >= 0x20 && cell.ch < 0x7F;
            text += shown ? static_cast<char>(cell.ch) : ' ';
        }
        text.erase(text.find_last_not_of(' ') + 1);
        std::string& seen = seen_[static_cast<std::size_t>(r - 1)];
        if (text == seen) continue;
        seen = text;
        if (text.empty()) continue;
        if (r == lineRow_) {
            out += '\r';
            out += text;
            // Cover the rest of a longer line shown before.
            if (text.size() < lineLength_) {
                out.append(lineLength_ - text.size(), ' ');
                out += '\r';
                out += text;
            }
        } else {
            if (lineRow_ != 0) out += "\r\n";
            out += text;
            lineRow_ = r;
        }
        lineLength_ = text.size();
    }
    writeAll(fd_, out.data(), out.size());
}

bool Terminal::waitForKey() {
    if (dumb_) return false;
    {
        HeldSignals held;
        gKeyWait = 1;
        if (!take()) return true;
    }
    // The pause lets a key that was already on its way (held down when the
    // failure happened) arrive, so that it is dropped rather than taken.
    timespec pause{0, 150'000'000};
    while (::nanosleep(&pause, &pause) < 0 && errno == EINTR) {
    }
    ::tcflush(fd_, TCIFLUSH);
    char key = 0;
    while (::read(fd_, &key, 1) < 0 && errno == EINTR) {
    }
    ::tcflush(fd_, TCIFLUSH);
    HeldSignals held;
    release();
    return true;
}

}  // namespace datconv
