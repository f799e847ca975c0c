// The few terminal calls that the console's key wait and the screen's
// terminal both make, on a file descriptor (POSIX only).
#pragma once

#include <termios.h>

#include <string_view>

namespace datconv::terminal_io {

// Writes every byte, going on after an interrupted write; stops at the first
// failure, since what is written here is for display only.
void writeAll(int fd, std::string_view bytes);

// Whether this program's process group is the terminal's foreground group:
// changing the settings from any other would stop the program (SIGTTOU), and
// the keys belong to the foreground job.
bool inForeground(int fd);

// Turns mode into the key wait's settings: no echo, no line editing, and no
// signal keys, so that Ctrl-C is a key like any other; a read returns each key.
void toKeyWaitMode(termios& mode);

// Waits a moment, so that a key already on its way (held down when the
// failure happened) arrives and is dropped with every other key typed so
// far; then waits for one key and drops whatever else was typed. Returns at
// end of input too. The settings are the caller's (toKeyWaitMode).
void awaitOneKey(int fd);

}  // namespace datconv::terminal_io
