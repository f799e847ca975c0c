// Turns the text screen's grid into the ECMA-48 bytes that make a terminal
// show it in its top-left 80 x 25 area. Keeps a copy of what the terminal
// shows, so that a repaint sends only the cells that changed.
#pragma once

#include <array>
#include <string>

#include "screen/glyph_set.h"
#include "screen/text_screen.h"

namespace datconv {

class Renderer {
public:
    explicit Renderer(GlyphSet glyphs = GlyphSet::utf8()) : glyphs_(std::move(glyphs)) {}

    // The bytes that bring the terminal from what it showed after the last
    // call to showing screen: the changed cells only, or the whole grid on the
    // first call, after invalidate() or when the terminal's size changed.
    // Cells beyond the terminal's size are left out, never wrapped. The
    // terminal's cursor ends at the grid's cursor; the terminal's colours and
    // character set end as its defaults.
    std::string render(const TextScreen& screen, int terminalRows, int terminalColumns);
    // Forget what the terminal shows (it was restored, or someone else wrote
    // to it): the next render sends everything, the cursor's state too.
    void invalidate() { valid_ = false; }

    // SGR sequence for a PC attribute: foreground in bits 0-3, background in
    // bits 4-6, blink in bit 7. Attribute 7, the screen's normal text, is the
    // terminal's own default colours.
    static std::string colours(std::uint8_t attr);

private:
    GlyphSet glyphs_;
    std::array<Cell, TextScreen::cellCount> shown_{};
    bool valid_ = false;
    int rows_ = 0;
    int columns_ = 0;
    bool cursorHidden_ = false;
    int cursorRow_ = 0;  // where the last call left the terminal's cursor
    int cursorColumn_ = 0;
};

}  // namespace datconv
