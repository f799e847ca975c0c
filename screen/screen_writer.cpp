#include "screen/screen_writer.h"

#include <array>

namespace datconv {
namespace {

struct BoxChars {
    std::uint8_t horizontal, vertical, topLeft, topRight, bottomLeft, bottomRight;
};

constexpr std::array<BoxChars, 4> kStyles{{
    {196, 179, 218, 191, 192, 217},  // ─ │ ┌ ┐ └ ┘
    {205, 186, 201, 187, 200, 188},  // ═ ║ ╔ ╗ ╚ ╝
    {205, 179, 213, 184, 212, 190},  // ═ │ ╒ ╕ ╘ ╛
    {196, 186, 214, 183, 211, 189},  // ─ ║ ╓ ╖ ╙ ╜
}};

BoxChars boxChars(int style) {
    auto v = static_cast<std::uint8_t>(style & 0xFF);
    if (v >= 1 && v <= 4) return kStyles[v - 1];
    return {v, v, v, v, v, v};
}

}  // namespace

void ScreenWriter::put(int row, int column, std::uint8_t ch, int attribute) {
    auto attr = static_cast<std::uint8_t>(attribute & 0xFF);
    std::optional<std::uint8_t> kept;
    if (attr != keepAttribute) kept = attr;
    screen_.putCell((row - 1) * TextScreen::columns + (column - 1), ch, kept);
}

void ScreenWriter::PrintAt(std::string_view text, int row, int column, int attribute) {
    if (text.empty()) return;
    for (std::size_t i = 0; i < text.size(); ++i)
        put(row, column + static_cast<int>(i), static_cast<std::uint8_t>(text[i]), attribute);
    screen_.changed();
}

void ScreenWriter::DrawBox(int top, int left, int bottom, int right, int style, int attribute) {
    const BoxChars b = boxChars(style);
    put(top, left, b.topLeft, attribute);
    for (int c = left + 1; c < right; ++c) put(top, c, b.horizontal, attribute);
    put(top, right, b.topRight, attribute);
    for (int r = top + 1; r < bottom; ++r) {
        put(r, left, b.vertical, attribute);
        put(r, right, b.vertical, attribute);
    }
    put(bottom, left, b.bottomLeft, attribute);
    for (int c = left + 1; c < right; ++c) put(bottom, c, b.horizontal, attribute);
    put(bottom, right, b.bottomRight, attribute);
    screen_.changed();
}

}  // namespace datconv
