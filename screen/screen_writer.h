// Writes characters and attributes straight into the cells of the text
// screen, without moving its cursor and without scrolling.
#pragma once

#include <cstdint>
#include <string_view>

#include "screen/text_screen.h"

namespace datconv {

class ScreenWriter {
public:
    // Attribute 255 keeps each cell's colour and writes only characters.
    static constexpr int keepAttribute = 255;

    explicit ScreenWriter(TextScreen& screen) : screen_(screen) {}

    // The bytes of text into consecutive cells from (row, column); a text that
    // runs past column 80 goes on at the start of the next row.
    void PrintAt(std::string_view text, int row, int column, int attribute);

    // A frame with corners at (top, left) and (bottom, right); the inside is
    // not touched. Style 1 single lines, 2 double, 3 double horizontal and
    // single vertical, 4 single horizontal and double vertical; any other
    // style byte draws the whole frame in that character.
    void DrawBox(int top, int left, int bottom, int right, int style, int attribute);

private:
    template <class CharAt>
    void run(int index, int count, int attribute, CharAt charAt);

    TextScreen& screen_;
};

}  // namespace datconv
