// Code page 437 glyphs as UTF-8, for showing PC text cells on a terminal.
#pragma once

#include <cstdint>
#include <string_view>

namespace datconv {

// The glyph of a character code as the PC display draws it: the graphic
// forms for 1-31 and 127 as well, and a blank for 0.
std::string_view cp437Glyph(std::uint8_t code);
// The same glyph as a Unicode code point (all lie below U+10000).
char32_t cp437CodePoint(std::uint8_t code);

}  // namespace datconv
