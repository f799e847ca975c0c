// The console as the failure report and the screen need it: whether standard
// input and output are the console, writes to standard output and error, the
// break keys, the key wait, and the display that shows the text screen's
// grid. One implementation per platform: console_posix.cpp (the controlling
// terminal), console_win32.cpp (the Windows console).
#pragma once

#include <memory>
#include <string_view>

namespace datconv {

class Display;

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
// The same for standard error.
void writeErr(std::string_view bytes);

// From here to the end of the program the break keys (Ctrl-C, Ctrl-Break;
// Ctrl-\ on a terminal) do nothing, and a reader of standard output that
// goes away does not end it either: a conversion stopped halfway would leave
// nothing worth keeping.
void ignoreBreakKey();

// The display of the text screen's grid: the controlling terminal on POSIX
// (see screen/terminal.h), the console of standard output on Windows (see
// screen/console_display.h). nullptr when there is none; the grid then lives
// in memory only. While it exists it owns the console's state (modes,
// cursor) and gives it back however the program ends.
std::unique_ptr<Display> openDisplay();

// Whoever owns the terminal's settings while the program runs (the screen's
// terminal) does the key wait, since only it knows what to put back. It
// registers itself for as long as it exists.
class KeyReader {
public:
    virtual ~KeyReader() = default;
    virtual void waitForKey() = 0;
};
// nullptr: the console's own wait on standard input.
void setKeyReader(KeyReader* reader);

// Waits a moment, drops the keys typed so far, waits for one key (Ctrl-C
// counts) without echoing it, with the cursor shown, then drops whatever
// else was typed. Returns at end of input, and at once when the program is
// not in the terminal's foreground.
void waitForKey();

}  // namespace console
}  // namespace datconv
