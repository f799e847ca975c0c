#include "screen/progress_panel.h"

#include <algorithm>
#include <cmath>

namespace datconv {
namespace {

constexpr char kFull = static_cast<char>(219);   // █
constexpr char kShade = static_cast<char>(176);  // ░

// Nearest integer, ties to the even one, whatever the FPU's rounding mode.
int roundHalfEven(double x) {
    double f = std::floor(x);
    double rest = x - f;
    if (rest > 0.5 || (rest == 0.5 && std::fmod(f, 2.0) != 0.0)) f += 1.0;
    return static_cast<int>(f);
}

}  // namespace

ProgressPanel::Figures ProgressPanel::figures(std::int16_t lo, std::int16_t hi, std::int16_t current,
                                              std::int16_t width) {
    // Both differences are 16-bit values: exact as floats, and one float
    // division rounds the exact quotient once.
    auto done = static_cast<std::int16_t>(current - lo + 1);
    auto range = static_cast<std::int16_t>(hi - lo + 1);
    float fraction = static_cast<float>(done) / static_cast<float>(range);
    // The products are exact in double (24-bit mantissa times at most 16 bits).
    int percent = static_cast<int>(std::floor(static_cast<double>(fraction) * 100.0));
    int blocks = roundHalfEven(static_cast<double>(width) * static_cast<double>(fraction));
    return {percent, blocks};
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
