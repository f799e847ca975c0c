// The Windows console as the display of the text screen (openDisplay gives
// it). The console is itself a grid of character cells with the PC's
// colour attributes, so the grid's changed cells go straight into the
// console's visible window (its top-left 80 x 25 cells, clipped to a smaller
// window), the code page 437 characters as their glyphs.
//
// While a ConsoleDisplay exists the console's cursor follows the grid's
// (hidden when the grid hides it); however the program ends short of being
// killed (return from main, exit), the cursor gets back the shape and
// visibility it had at the start.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "screen/text_screen.h"

namespace datconv {

class ConsoleDisplay : public Display {
public:
    // The console of standard output; when standard output is redirected (a
    // file, a pipe, NUL), the console the program runs in, as a terminal
    // still shows the screen of a redirected run on POSIX. nullptr when there
    // is no console at all.
    static std::unique_ptr<ConsoleDisplay> open();
    ~ConsoleDisplay() override;
    ConsoleDisplay(const ConsoleDisplay&) = delete;
    ConsoleDisplay& operator=(const ConsoleDisplay&) = delete;

    // Writes the changed cells, at most about 30 times a second.
    void changed(const TextScreen& screen) override;
    // Writes the changed cells now and places the cursor.
    void flush(const TextScreen& screen) override;

private:
    ConsoleDisplay(void* output, bool owned);
    void paint(const TextScreen& screen);

    void* output_;  // the console's HANDLE
    bool owned_;  // opened here (CONOUT$), so closed here
    std::array<Cell, TextScreen::cellCount> shown_{};
    bool valid_ = false;  // shown_ is what the window shows
    int windowLeft_ = -1, windowTop_ = -1, windowRows_ = 0, windowColumns_ = 0;
    int cursorState_ = -1;  // -1 unknown, 0 hidden, 1 shown
    std::uint64_t lastPaint_ = 0;
    bool painted_ = false;
};

}  // namespace datconv
