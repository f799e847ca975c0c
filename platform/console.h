// The console as the failure report needs it: whether standard input and
// output are the console, writes to standard output and error, the break
// keys and the key wait. One implementation per platform: console_posix.cpp
// (the controlling terminal), console_win32.cpp (the Windows console). The
// display that shows the text screen's grid is the screen's (screen/display.h).
#pragma once

#include <string_view>

namespace datconv {

namespace console {

// Whether standard input / output is the console (a terminal on POSIX, the
// Windows console), rather than a file, a pipe or the null device.
bool stdinIsTerminal();
bool stdoutIsTerminal();
// True when standard error and standard output are the same file (2>&1).
bool stderrIsStdout();

// Writes bytes to standard output. Standard output is for display only, so
// a closed pipe or a full device is ignored.
void writeOut(std::string_view bytes);
// The same for standard error, UTF-8 text. Windows writes it as a console
// shows it: UTF-16 to the console, UTF-8 to a file or pipe, each lone LF as
// CR LF (the line ends of standard output).
void writeErr(std::string_view bytes);

// From here to the end of the program the break keys (Ctrl-C, Ctrl-Break;
// Ctrl-\ on a terminal) do nothing, and a reader of standard output that
// goes away does not end it either: a conversion stopped halfway would leave
// nothing worth keeping.
void ignoreBreakKey();

// Waits a moment, drops the keys typed so far, waits for one key (Ctrl-C
// counts) without echoing it, with the cursor shown, then drops whatever
// else was typed. Returns at end of input, at once when the program is not
// in the terminal's foreground, and at once when nobody can see the console
// (Windows: a scheduled task's or a hidden console, which no key reaches). A display that owns the terminal's
// settings waits in its own way instead (Display::waitForKey).
void waitForKey();

// Whether the console's window is the program's own, shown, and closes the
// moment the program ends (Windows: started from Explorer, by a double
// click or a folder dropped on it), so that its last screen is gone before
// anyone reads it. Never on POSIX: a terminal outlives its programs.
bool closesWithProgram();

// At the end of a run that succeeded: when the window closes with the
// program, "Press any key to close" and the key wait; nothing otherwise.
void holdWindowBeforeClosing();

}  // namespace console
}  // namespace datconv
