#include "screen/progress_panel.h"

#include <algorithm>
#include <bit>
#include <cstdint>

namespace datconv {
namespace {

constexpr char kFull = static_cast<char>(219);  // █
constexpr char kShade = static_cast<char>(176);  // ░

// A float in (0, 1] as mantissa * 2^-shift, exactly: mantissa has its 24
// bits (every such float is normal), shift runs from 23 (at 1) to 38 (at
// 1/32767).
struct Scaled {
    std::uint64_t mantissa;
    unsigned shift;
};
Scaled scaled(float x) {
    const auto bits = std::bit_cast<std::uint32_t>(x);
    return {(bits & 0x7FFFFFu) | 0x800000u, 150u - (bits >> 23)};
}

}  // namespace

ProgressPanel::Figures ProgressPanel::figures(std::int16_t lo, std::int16_t hi, std::int16_t current,
                                              std::int16_t width) {
    // Both differences are 16-bit values: exact as floats, and one float
    // division rounds the exact quotient once.
    auto done = static_cast<std::int16_t>(current - lo + 1);
    auto range = static_cast<std::int16_t>(hi - lo + 1);
    const Scaled fraction = scaled(static_cast<float>(done) / static_cast<float>(range));
    // The products with the fraction are exact in 64-bit integers (24 bits
    // times at most 16), so the floor and the rounding half to even of
    // fraction * 100 and fraction * width are exact too, with no floating
    // point after the division and no maths library.
    const std::uint64_t belowOne = (std::uint64_t{1} << fraction.shift) - 1;
    const std::uint64_t half = std::uint64_t{1} << (fraction.shift - 1);
    const std::uint64_t hundredths = fraction.mantissa * 100;
    const int percent = static_cast<int>(hundredths >> fraction.shift);
    const std::uint64_t bar = fraction.mantissa * static_cast<std::uint64_t>(width);
    std::uint64_t blocks = bar >> fraction.shift;
    const std::uint64_t remainder = bar & belowOne;
    if (remainder > half || (remainder == half && blocks % 2 == 1)) ++blocks;
    return {percent, static_cast<int>(blocks)};
}

void ProgressPanel::assign(std::initializer_list<std::string_view> parts) {
    std::size_t at = 0;
    for (std::string_view part : parts) {
        std::size_t n = std::min(part.size(), lineBuffer_.size() - at);
        std::copy_n(part.begin(), n, lineBuffer_.begin() + static_cast<std::ptrdiff_t>(at));
        at += n;
    }
    std::fill(lineBuffer_.begin() + static_cast<std::ptrdiff_t>(at), lineBuffer_.end(), ' ');
}

void ProgressPanel::show(std::int16_t lo, std::int16_t hi, std::int16_t current, std::int16_t width,
                         std::int16_t attribute) {
    int row = screen_.cursorRow();
    int column = screen_.cursorColumn();
    writer_.DrawBox(row, column, row + 4, column + width + 1, 1, attribute);
    ++row;
    ++column;
    if (lineBuffer_.size() != static_cast<std::size_t>(width)) lineBuffer_.assign(static_cast<std::size_t>(width), ' ');

    const Figures f = figures(lo, hi, current, width);
    assign({TextScreen::numberText(static_cast<std::int16_t>(f.percent)), " percent completed:"});
    writer_.PrintAt(lineBuffer_, row++, column, attribute);

    auto blocks = static_cast<std::ptrdiff_t>(std::clamp(f.blocks, 0, static_cast<int>(width)));
    std::fill(lineBuffer_.begin(), lineBuffer_.begin() + blocks, kFull);
    std::fill(lineBuffer_.begin() + blocks, lineBuffer_.end(), kShade);
    writer_.PrintAt(lineBuffer_, row++, column, attribute);

    // lo on the left; hi overwrites the end so that its last digit is the
    // buffer's last character.
    auto plain = [](std::int16_t n) {
        std::string s = TextScreen::numberText(n);
        return s[0] == ' ' ? s.substr(1) : s;
    };
    assign({plain(lo)});
    std::string hiText = plain(hi);
    std::size_t n = std::min(hiText.size(), lineBuffer_.size());
    lineBuffer_.replace(lineBuffer_.size() - n, n, hiText.substr(hiText.size() - n));
    writer_.PrintAt(lineBuffer_, row, column, attribute);
}

}  // namespace datconv
