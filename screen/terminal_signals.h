// Who holds the controlling terminal's settings while the program draws on
// it, and the signal handlers that keep them right (POSIX only).
//
// While taken, the terminal does not echo, and in the key wait it has no line
// editing and no signal keys either. It is given back (settings, colours,
// cursor shown) at exit, on SIGTERM and SIGHUP (the program then dies of that
// signal), and on a stop (SIGTSTP), even when the shell has already taken
// the terminal back; after SIGCONT it is taken again only in the foreground.
// Everything a handler touches is kept here, and nowhere else.
#pragma once

#include <csignal>

namespace datconv::terminal_signals {

// Installs the handlers for the terminal fd, saving each old one; a signal
// the parent chose to ignore stays ignored. Once per program, the terminal
// is also given back at exit.
void install(int fd);
// Gives the terminal back, then puts each old handler back.
void restore();

// Takes the terminal when the program is in the foreground: the settings in
// force become the ones to put back (unless already taken). False in the
// background, where the terminal is not ours to change.
bool take();
// From now on, taking the terminal means the key wait's settings, with the
// cursor shown.
void useKeyWaitMode();
// Puts the terminal back as it was taken, when it is ours and the program is
// in the foreground; in the background the shell has put its own back.
void release();

// Whether the terminal is taken.
bool owned();
// Whether SIGCONT came since takeContinued() last said so: whatever the
// terminal shows then is not ours.
bool continued();
bool takeContinued();

// Holds the handled signals for a scope: a handler never writes inside a
// frame's escape sequence, and sees the state whole.
class Held {
public:
    Held();
    ~Held();
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;

private:
    sigset_t old_;
};

}  // namespace datconv::terminal_signals
