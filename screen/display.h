// The display of the text screen's grid on this platform: the controlling
// terminal on POSIX (terminal.h), the console of standard output on Windows
// (console_display.h).
#pragma once

#include <memory>

#include "screen/text_screen.h"

namespace datconv {

// nullptr when there is none; the grid then lives in memory only. While it
// exists it owns the console's state (modes, cursor) and gives it back
// however the program ends.
std::unique_ptr<Display> openDisplay();

}  // namespace datconv
