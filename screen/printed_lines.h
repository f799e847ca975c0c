// The text screen shown on a terminal that cannot place the cursor (TERM
// unset or "dumb"): the grid's printed rows as lines, in the order of the
// rows. A row shown last is rewritten in place after a carriage return, a row
// further on starts a new line. Only text in the screen's normal colours
// counts (the panel is not shown), and a row that became blank is not shown.
#pragma once

#include <array>
#include <cstddef>
#include <string>

#include "screen/text_screen.h"

namespace datconv {

class PrintedLines {
public:
    // The bytes that bring the terminal up to date with screen's rows.
    std::string show(const TextScreen& screen);
    // The bytes that end the last line shown, so that what follows starts on
    // its own; empty when nothing was shown.
    std::string end() const;

private:
    // The rows' text as last seen, and the row on the terminal's current
    // line (0 for none) with its length.
    std::array<std::string, TextScreen::rows> seen_{};
    int lineRow_ = 0;
    std::size_t lineLength_ = 0;
};

}  // namespace datconv
