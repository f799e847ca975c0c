// What the system's terminfo database says about a terminal's line drawing.
#pragma once

#include <optional>
#include <string>

namespace datconv {

struct LineDrawing {
    std::string acsc;  // pairs: VT100 line-drawing name, character to send
    std::string enter;  // smacs
    std::string exit;  // rmacs
    std::string enable;  // enacs, empty when the terminal needs none
};

// The entry for term, when there is one and it names the alternate character
// set (acsc, smacs and rmacs); nullopt otherwise.
std::optional<LineDrawing> terminfoLineDrawing(const char* term, int fd);

}  // namespace datconv
