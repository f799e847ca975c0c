#include "screen/display.h"

#include "screen/terminal.h"

namespace datconv {

std::unique_ptr<Display> openDisplay() { return Terminal::openControlling(); }

}  // namespace datconv
