// A framed panel of three lines showing how far a count has got: the
// percentage, a bar of blocks, and the two ends of the range. It is placed by
// putting the text screen's cursor on its top-left corner before the call.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "screen/screen_writer.h"
#include "screen/text_screen.h"

namespace datconv {

class ProgressPanel {
public:
    ProgressPanel(TextScreen& screen, ScreenWriter& writer) : screen_(screen), writer_(writer) {}

    // Needs lo <= current <= hi with hi - lo below 32767 (the differences are
    // 16-bit), 1 <= width, hi's digits fitting in width, and the frame
    // (width + 2 columns, 5 rows) on the screen. Every cell of the panel gets
    // attribute. The cursor is left where it was.
    void show(std::int16_t lo, std::int16_t hi, std::int16_t current, std::int16_t width, std::int16_t attribute);

    // The panel's arithmetic, in 32-bit float as the bar has always shown it:
    // fraction = (current-lo+1)/(hi-lo+1) rounded to float; percent is
    // floor(fraction*100), blocks is width*fraction rounded half to even.
    struct Figures {
        int percent;
        int blocks;
        bool operator==(const Figures&) const = default;
    };
    static Figures figures(std::int16_t lo, std::int16_t hi, std::int16_t current, std::int16_t width);

private:
    // Left-aligned assignment of the parts, one after the other: the rest
    // filled with spaces, anything beyond the width cut.
    void assign(std::initializer_list<std::string_view> parts);

    TextScreen& screen_;
    ScreenWriter& writer_;
    std::string lineBuffer_;  // kept between calls, as long as the width
};

}  // namespace datconv
