#include "screen/terminal_signals.h"

#include <termios.h>

#include <cerrno>
#include <cstdlib>
#include <iterator>

#include "platform/terminal_io.h"

namespace datconv::terminal_signals {
namespace {

constexpr char kRestore[] = "\x1b[0m\x1b[?25h";
constexpr char kShowCursor[] = "\x1b[?25h";
constexpr int kHandled[] = {SIGTERM, SIGHUP, SIGTSTP, SIGCONT};

// Everything the handlers touch.
struct State {
    int fd = -1;
    termios saved{};  // the settings to put back
    volatile std::sig_atomic_t owned = 0;  // our settings are in force
    volatile std::sig_atomic_t continued = 0;  // SIGCONT came: repaint all
    volatile std::sig_atomic_t keyWait = 0;  // taking means the key wait's settings
    struct sigaction old[std::size(kHandled)]{};
    bool installed[std::size(kHandled)]{};
    bool exitHookRegistered = false;  // release() is also run at exit
};

State state;

void giveBack() {
    terminal_io::writeAll(state.fd, {kRestore, sizeof kRestore - 1});
    ::tcsetattr(state.fd, TCSADRAIN, &state.saved);
}

}  // namespace

// Async-signal-safe from here to the handlers: tcgetpgrp, tc[gs]etattr,
// write, sigprocmask.

bool take() {
    if (!terminal_io::inForeground(state.fd)) return false;
    if (!state.owned && ::tcgetattr(state.fd, &state.saved) != 0) return false;
    termios mode = state.saved;
    mode.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL);
    if (state.keyWait) terminal_io::toKeyWaitMode(mode);
    ::tcsetattr(state.fd, TCSADRAIN, &mode);
    state.owned = 1;
    if (state.keyWait) terminal_io::writeAll(state.fd, {kShowCursor, sizeof kShowCursor - 1});
    return true;
}

void release() {
    if (!state.owned) return;
    state.owned = 0;
    if (terminal_io::inForeground(state.fd)) giveBack();
}

namespace {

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
    if (!take()) state.owned = 0;
    state.continued = 1;
    errno = savedErrno;
}

extern "C" void onStop(int sig) {
    int savedErrno = errno;
    // The terminal goes back even when the shell has already taken it: a
    // shell that ran us from a script or a subshell stops at once with us,
    // and its own shell takes the terminal back before we get here. Changing
    // it from the background is allowed with SIGTTOU held.
    if (state.owned) {
        state.owned = 0;
        sigset_t ttou, before;
        sigemptyset(&ttou);
        sigaddset(&ttou, SIGTTOU);
        ::sigprocmask(SIG_BLOCK, &ttou, &before);
        giveBack();
        ::sigprocmask(SIG_SETMASK, &before, nullptr);
    }
    // Stop as the default action would, then carry on here once continued
    // (onContinue has taken the terminal again by then, if it may).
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

}  // namespace

void install(int fd) {
    state.fd = fd;
    if (!state.exitHookRegistered) {
        state.exitHookRegistered = true;
        std::atexit(releaseAtExit);
    }
    struct sigaction sa {};
    sigemptyset(&sa.sa_mask);
    for (int sig : kHandled) sigaddset(&sa.sa_mask, sig);
    sa.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < std::size(kHandled); ++i) {
        int sig = kHandled[i];
        if (::sigaction(sig, nullptr, &state.old[i]) != 0) continue;
        // Under nohup a hangup must not end the run.
        if (state.old[i].sa_handler == SIG_IGN && sig != SIGCONT) continue;
        sa.sa_handler = sig == SIGCONT ? onContinue : sig == SIGTSTP ? onStop : onTerminate;
        state.installed[i] = ::sigaction(sig, &sa, nullptr) == 0;
    }
}

void restore() {
    release();
    for (std::size_t i = 0; i < std::size(kHandled); ++i) {
        if (state.installed[i]) ::sigaction(kHandled[i], &state.old[i], nullptr);
        state.installed[i] = false;
    }
    state.fd = -1;
}

void useKeyWaitMode() { state.keyWait = 1; }
bool owned() { return state.owned != 0; }

bool continued() { return state.continued != 0; }

bool takeContinued() {
    bool continued = state.continued != 0;
    state.continued = 0;
    return continued;
}

Held::Held() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : kHandled) sigaddset(&set, sig);
    ::sigprocmask(SIG_BLOCK, &set, &old_);
}

Held::~Held() { ::sigprocmask(SIG_SETMASK, &old_, nullptr); }

}  // namespace datconv::terminal_signals
