#include "screen/renderer.h"

#include <algorithm>

#include "screen/cp437.h"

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
    if (screen.cursorHidden() && !cursorHidden_) {
        out += "\x1b[?25l";
        cursorHidden_ = true;
    }
    if (!valid_) {
        out += "\x1b[0m\x1b[2J";
        attr_ = -1;
        rows_ = terminalRows;
        columns_ = terminalColumns;
    }
    const int rows = std::min(TextScreen::rows, terminalRows);
    const int columns = std::min(TextScreen::columns, terminalColumns);
    int atRow = -1;  // the terminal's cursor, -1 when unknown
    int atColumn = -1;
    for (int r = 1; r <= rows; ++r) {
        for (int c = 1; c <= columns; ++c) {
            const Cell& cell = screen.cell(r, c);
            Cell& shown = shown_[static_cast<std::size_t>((r - 1) * TextScreen::columns + (c - 1))];
            if (valid_ && shown == cell) continue;
            if (atRow != r || atColumn != c) moveTo(out, r, c);
            if (cell.attr != attr_) {
                out += colours(cell.attr);
                attr_ = cell.attr;
            }
            out += cp437Glyph(cell.ch);
            shown = cell;
            atRow = r;
            atColumn = c + 1;
            if (c == terminalColumns) atRow = -1;  // the terminal's wrap is pending
        }
    }
    const int cursorRow = std::min(screen.cursorRow(), terminalRows);
    const int cursorColumn = std::min(screen.cursorColumn(), terminalColumns);
    bool drewCells = atRow != -1 || atColumn != -1;
    bool cursorMoved = cursorRow != cursorRow_ || cursorColumn != cursorColumn_;
    if ((drewCells || cursorMoved) && (atRow != cursorRow || atColumn != cursorColumn))
        moveTo(out, cursorRow, cursorColumn);
    cursorRow_ = cursorRow;
    cursorColumn_ = cursorColumn;
    // Leave default colours behind, for anything else that writes to the
    // terminal (a failure report, the shell after us).
    if (attr_ != -1) {
        out += "\x1b[0m";
        attr_ = -1;
    }
    valid_ = true;
    return out;
}

}  // namespace datconv
