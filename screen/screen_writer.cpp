#include "screen/screen_writer.h"

#include <algorithm>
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

int indexOf(int row, int column) { return (row - 1) * TextScreen::columns + (column - 1); }

}  // namespace

// Writes count cells from index on, character i being charAt(i); cells off
// the grid are skipped.
template <class CharAt>
void ScreenWriter::run(int index, int count, int attribute, CharAt charAt) {
    auto cells = screen_.cells();
    const int first = std::max(index, 0);
    const int last = std::min(index + count, TextScreen::cellCount);
    const auto attr = static_cast<std::uint8_t>(attribute & 0xFF);
    if (attr == keepAttribute) {
        for (int i = first; i < last; ++i) cells[static_cast<std::size_t>(i)].ch = charAt(i - index);
    } else {
        for (int i = first; i < last; ++i) cells[static_cast<std::size_t>(i)] = Cell{charAt(i - index), attr};
    }
}

void ScreenWriter::PrintAt(std::string_view text, int row, int column, int attribute) {
    if (text.empty()) return;
    run(indexOf(row, column), static_cast<int>(text.size()), attribute,
        [&](int i) { return static_cast<std::uint8_t>(text[static_cast<std::size_t>(i)]); });
    screen_.changed();
}

void ScreenWriter::DrawBox(int top, int left, int bottom, int right, int style, int attribute) {
    const BoxChars b = boxChars(style);
    auto same = [](std::uint8_t ch) { return [ch](int) { return ch; }; };
    const int inner = right - left - 1;
    run(indexOf(top, left), 1, attribute, same(b.topLeft));
    run(indexOf(top, left + 1), inner, attribute, same(b.horizontal));
    run(indexOf(top, right), 1, attribute, same(b.topRight));
    for (int r = top + 1; r < bottom; ++r) {
        run(indexOf(r, left), 1, attribute, same(b.vertical));
        run(indexOf(r, right), 1, attribute, same(b.vertical));
    }
    run(indexOf(bottom, left), 1, attribute, same(b.bottomLeft));
    run(indexOf(bottom, left + 1), inner, attribute, same(b.horizontal));
    run(indexOf(bottom, right), 1, attribute, same(b.bottomRight));
    screen_.changed();
}

}  // namespace datconv
