#include "screen/display.h"

#include "screen/console_display.h"

namespace datconv {

std::unique_ptr<Display> openDisplay() { return ConsoleDisplay::open(); }

}  // namespace datconv
