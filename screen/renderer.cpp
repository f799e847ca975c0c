#include "screen/renderer.h"

#include <algorithm>

namespace datconv {
namespace {

// PC colour numbers (blue = 1, red = 4) to ANSI ones (red = 1, blue = 4).
constexpr int kAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};

void moveTo(std::string& out, int row, int column) {
    out += "\x1b[";
    out += std::to_string(row);
    out += ';';
    out += std::to_string(column);
    out += 'H';
}

}  // namespace

std::string Renderer::colours(std::uint8_t attr) {
    if (attr == TextScreen::textAttribute) return "\x1b[0m";
    int fg = attr & 0x0F;
    int bg = (attr >> 4) & 0x07;
    std::string s = "\x1b[0;";
    s += std::to_string((fg < 8 ? 30 : 90) + kAnsi[fg & 7]);
    s += ';';
    s += std::to_string(40 + kAnsi[bg]);
    if (attr & 0x80) s += ";5";
    s += 'm';
    return s;
}

std::string Renderer::render(const TextScreen& screen, int terminalRows, int terminalColumns) {
    std::string out;
    if (terminalRows != rows_ || terminalColumns != columns_) valid_ = false;
    if (!valid_) {
        out += glyphs_.enable();
        out += "\x1b[0m\x1b[2J";
        rows_ = terminalRows;
        columns_ = terminalColumns;
        cursorHidden_ = false;
        cursorRow_ = cursorColumn_ = 0;
    }
    if (screen.cursorHidden() && !cursorHidden_) {
        out += "\x1b[?25l";
        cursorHidden_ = true;
    }
    // Every frame starts and ends in the default colours and character set.
    int attr = TextScreen::textAttribute;
    bool alternate = false;
    const int rows = std::min(TextScreen::rows, terminalRows);
    const int columns = std::min(TextScreen::columns, terminalColumns);
    // The terminal's cursor, -1 when unknown: where the last frame left it.
    int atRow = cursorRow_ > 0 ? cursorRow_ : -1;
    int atColumn = cursorRow_ > 0 ? cursorColumn_ : -1;
    bool drewCells = false;
    for (int r = 1; r <= rows; ++r) {
        for (int c = 1; c <= columns; ++c) {
            const Cell& cell = screen.cell(r, c);
            Cell& shown = shown_[static_cast<std::size_t>((r - 1) * TextScreen::columns + (c - 1))];
            if (valid_ && shown == cell) continue;
            // The clear left blanks in the default colours already.
            if (!valid_ && cell == Cell{}) {
                shown = cell;
                continue;
            }
            if (atRow != r || atColumn != c) moveTo(out, r, c);
            if (cell.attr != attr) {
                out += colours(cell.attr);
                attr = cell.attr;
            }
            const GlyphSet::Glyph glyph = glyphs_.glyph(cell.ch);
            if (glyph.alternate != alternate) {
                out += glyph.alternate ? glyphs_.enterAlternate() : glyphs_.exitAlternate();
                alternate = glyph.alternate;
            }
            out += glyph.bytes;
            shown = cell;
            drewCells = true;
            atRow = r;
            atColumn = c + 1;
            if (c == terminalColumns) atRow = -1;  // the terminal's wrap is pending
        }
    }
    if (alternate) out += glyphs_.exitAlternate();
    const int cursorRow = std::min(screen.cursorRow(), terminalRows);
    const int cursorColumn = std::min(screen.cursorColumn(), terminalColumns);
    bool cursorMoved = cursorRow != cursorRow_ || cursorColumn != cursorColumn_;
    if ((drewCells || cursorMoved) && (atRow != cursorRow || atColumn != cursorColumn))
        moveTo(out, cursorRow, cursorColumn);
    cursorRow_ = cursorRow;
    cursorColumn_ = cursorColumn;
    // Leave default colours behind, for anything else that writes to the
    // terminal (a failure report, the shell after us).
    if (attr != TextScreen::textAttribute) out += "\x1b[0m";
    valid_ = true;
    return out;
}

}  // namespace datconv
