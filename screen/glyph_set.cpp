#include "screen/glyph_set.h"

#include <algorithm>

#include "screen/cp437.h"

namespace datconv {
namespace {

// The code page 437 characters that have a likeness among the VT100
// line-drawing characters (terminfo's acsc names), and their ASCII stand-in.
struct Likeness {
    std::uint8_t code;
    char acs;
    char ascii;
};

// Rows of four or five, one character and its double-line forms together.
// clang-format off
constexpr Likeness kLikenesses[] = {
    // single and double lines; a double line is drawn single
    {196, 'q', '-'}, {205, 'q', '-'}, {179, 'x', '|'}, {186, 'x', '|'},
    {218, 'l', '+'}, {201, 'l', '+'}, {213, 'l', '+'}, {214, 'l', '+'},
    {191, 'k', '+'}, {187, 'k', '+'}, {184, 'k', '+'}, {183, 'k', '+'},
    {192, 'm', '+'}, {200, 'm', '+'}, {212, 'm', '+'}, {211, 'm', '+'},
    {217, 'j', '+'}, {188, 'j', '+'}, {190, 'j', '+'}, {189, 'j', '+'},
    {195, 't', '+'}, {204, 't', '+'}, {198, 't', '+'}, {199, 't', '+'},
    {180, 'u', '+'}, {185, 'u', '+'}, {181, 'u', '+'}, {182, 'u', '+'},
    {193, 'v', '+'}, {202, 'v', '+'}, {207, 'v', '+'}, {208, 'v', '+'},
    {194, 'w', '+'}, {203, 'w', '+'}, {209, 'w', '+'}, {210, 'w', '+'},
    {197, 'n', '+'}, {206, 'n', '+'}, {215, 'n', '+'}, {216, 'n', '+'},
    // blocks and shades
    {219, '0', '#'}, {220, '0', '#'}, {223, '0', '#'}, {221, '0', '#'}, {222, '0', '#'},
    {176, 'a', '.'}, {177, 'a', ':'}, {178, 'h', '#'},
    // a few symbols
    {248, 'f', 'o'}, {241, 'g', '+'}, {250, '~', '.'}, {249, '~', '.'}, {254, '~', '#'},
    {243, 'y', '<'}, {242, 'z', '>'}, {227, '{', 'n'}, {156, '}', 'L'},
};
// clang-format on

bool printable(char c) { return c >= 0x20 && c <= 0x7E; }

bool hasC1(std::string_view s) {
    for (char c : s)
        if (static_cast<unsigned char>(c) >= 0x80 && static_cast<unsigned char>(c) <= 0x9F) return true;
    return false;
}

}  // namespace

void GlyphSet::set(std::uint8_t code, std::string_view bytes, bool alternate) {
    length_[code] = static_cast<std::uint8_t>(std::min(bytes.size(), bytes_[code].size()));
    std::copy_n(bytes.begin(), length_[code], bytes_[code].begin());
    alternate_[code] = alternate;
}

GlyphSet GlyphSet::utf8() {
    GlyphSet g;
    for (int c = 0; c < 256; ++c) g.set(static_cast<std::uint8_t>(c), cp437Glyph(static_cast<std::uint8_t>(c)));
    return g;
}

GlyphSet GlyphSet::ascii() {
    GlyphSet g;
    for (int c = 0; c < 256; ++c) {
        char ch = c == 0 ? ' ' : printable(static_cast<char>(c)) ? static_cast<char>(c) : '?';
        g.set(static_cast<std::uint8_t>(c), std::string_view(&ch, 1));
    }
    for (const Likeness& l : kLikenesses) g.set(l.code, std::string_view(&l.ascii, 1));
    return g;
}

GlyphSet GlyphSet::lineDrawing(std::string_view acsc, std::string_view enter, std::string_view exit,
                               std::string_view enable) {
    GlyphSet g = ascii();
    if (enter.empty() || exit.empty() || hasC1(enter) || hasC1(exit) || hasC1(enable)) return g;
    g.enter_ = enter;
    g.exit_ = exit;
    g.enable_ = enable;
    for (const Likeness& l : kLikenesses) {
        // acsc is a string of pairs: the VT100 name, then what to send for it.
        // Only a printable ASCII answer is taken: no byte of a frame may be a
        // control code on an 8-bit terminal.
        for (std::size_t i = 0; i + 1 < acsc.size(); i += 2) {
            if (acsc[i] == l.acs && printable(acsc[i + 1])) {
                g.set(l.code, acsc.substr(i + 1, 1), true);
                break;
            }
        }
    }
    return g;
}

}  // namespace datconv
