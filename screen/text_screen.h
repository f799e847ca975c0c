// The 80 x 25 text screen: a grid of cells (a code page 437 character and a
// PC colour attribute) with a teletype cursor. Drawing here changes only the
// grid; a Display, when one is attached, shows the grid somewhere real.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace datconv {

struct Cell {
    std::uint8_t ch = ' ';
    std::uint8_t attr = 7;
    bool operator==(const Cell&) const = default;
};

class TextScreen;

// Something that shows a TextScreen.
class Display {
public:
    virtual ~Display() = default;
    // The grid changed; the display may catch up now or a little later.
    virtual void changed(const TextScreen& screen) = 0;
    // Show the grid exactly, now, with the cursor at the grid's cursor.
    virtual void flush(const TextScreen& screen) = 0;
    // False for a display that shows only the printed lines, never the
    // cells the screen writer draws (a dumb terminal).
    virtual bool showsCells() const { return true; }
    // A display that owns the terminal's settings waits for a key itself,
    // since only it knows what to put back, and returns true; false leaves
    // the wait to the console (console::waitForKey).
    virtual bool waitForKey() { return false; }
    // Whatever is written from now on (a failure report) takes care of its
    // own lines: the display adds no line end of its own when it goes.
    virtual void leaveLastLine() {}
};

class TextScreen {
public:
    static constexpr int rows = 25;
    static constexpr int columns = 80;
    static constexpr std::uint8_t textAttribute = 7;  // light grey on black

    // standardOutput receives the bell and, when outputRedirected, the printed
    // text instead of the grid (line ends as CR LF). Redirected text is
    // buffered; the bell and flush() write it out.
    using Output = std::function<void(std::string_view)>;
    TextScreen(Output standardOutput, bool outputRedirected);

    void setDisplay(Display* display) { display_ = display; }

    // Every cell becomes a space in attribute 7; the cursor goes to (1, 1).
    void clear();
    // Row 1-25, column 1-80.
    void locate(int row, int column);
    // One item each: when it does not fit in the rest of the row and the
    // cursor is not in column 1, a line end comes first.
    void printText(std::string_view bytes);
    // Sign position (space or '-'), digits, one space: 5 prints " 5 ".
    void printNumber(std::int16_t n);
    void newLine();
    // Where the next character goes (so (r+1, 1) after printing column 80 of r).
    int cursorRow() const;
    int cursorColumn() const;
    void bell();
    bool cursorHidden() const { return cursorHidden_; }

    // Direct cell access for the screen writer: cell (row, column) is at
    // index (row-1)*80 + column-1. Call changed() after writing.
    static constexpr int cellCount = rows * columns;
    const Cell& cell(int row, int column) const { return cells_[index(row, column)]; }
    std::span<Cell, cellCount> cells() { return cells_; }
    // Tells the display that cells changed.
    void changed();
    // Makes the display catch up completely and sends printed text still held
    // back (a line not yet ended) to standard output.
    void flush();

    // Text of a number as printNumber writes it, without the trailing space.
    static std::string numberText(std::int16_t n);

private:
    static int index(int row, int column) { return (row - 1) * columns + (column - 1); }
    void printItem(std::string_view text);
    void putChar(std::uint8_t ch);
    void scrollWindow();
    void flushOutput();

    std::array<Cell, cellCount> cells_{};
    int row_ = 1;
    int column_ = 1;  // 81 after printing into column 80: the wrap is pending
    bool cursorHidden_ = false;
    Output out_;
    bool redirected_;
    int outColumn_ = 1;  // column on standard output when redirected
    std::string pendingOut_;  // printed, not yet written to standard output
    Display* display_ = nullptr;
};

}  // namespace datconv
