// The 80 x 25 text screen: a grid of cells (a code page 437 character and a
// PC colour attribute) with a teletype cursor. Drawing here changes only the
// grid; a Display, when one is attached, shows the grid somewhere real.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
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

namespace detail {
// "00" to "99": a number's digits made two at a time, with half the
// divisions.
struct DigitPairs {
    char text[200];
    constexpr DigitPairs() : text() {
        for (int i = 0; i < 100; ++i) {
            text[2 * i] = static_cast<char>('0' + i / 10);
            text[2 * i + 1] = static_cast<char>('0' + i % 10);
        }
    }
};
inline constexpr DigitPairs kDigitPairs{};
}  // namespace detail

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
    void locate(int row, int column) {
        row_ = row < 1 ? 1 : row > rows ? rows : row;
        column_ = column < 1 ? 1 : column > columns ? columns : column;
        cursorHidden_ = true;
        changed();
    }
    // One item each: when it does not fit in the rest of the row and the
    // cursor is not in column 1, a line end comes first. Redirected, the
    // usual case (an item that fits on the line and in the buffer) is inline:
    // a long run prints a status line for every record.
    void printText(std::string_view bytes) {
        if (printedFits(bytes.size())) return holdPrinted(bytes.data(), bytes.size());
        printItem(bytes);
    }
    // Sign position (space or '-'), digits, one space: 5 prints " 5 ".
    void printNumber(std::int16_t n) {
        // Redirected, made where it is held: digits stored a byte or two at
        // a time and then read back wider would wait for the stores.
        if (redirected_ && pendingRoom_ - pendingLength_ >= kNumberRoom) {
            char* at = pendingOut_.get() + pendingLength_;
            const std::size_t size = formatNumber(n, at) + 1;
            if (static_cast<int>(size) <= columns - outColumn_ + 1) {
                at[size - 1] = ' ';
                pendingLength_ += size;
                outColumn_ += static_cast<int>(size);
                return;
            }
        }
        char text[kNumberRoom];
        const std::size_t size = formatNumber(n, text);
        text[size] = ' ';
        printItem(std::string_view(text, size + 1));
    }
    void newLine() {
        // Below the buffer's size after the line end: nothing to write yet.
        if (redirected_ && pendingLength_ + 2 < kOutputBuffer) {
            std::memcpy(pendingOut_.get() + pendingLength_, "\r\n", 2);
            pendingLength_ += 2;
            outColumn_ = 1;
            return;
        }
        endLine();
    }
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
    // Tells the display that cells changed; inside a Batch, once it ends.
    void changed() {
        if (!display_) return;
        if (batches_ > 0) {
            changedInBatch_ = true;
            return;
        }
        display_->changed(*this);
    }
    // The drawing done while one lives reaches the display as one change,
    // when the outermost ends: the display never catches up with half of it,
    // and a status line is one notice rather than six.
    class Batch {
    public:
        explicit Batch(TextScreen& screen) : screen_(screen) { ++screen_.batches_; }
        ~Batch() {
            if (--screen_.batches_ > 0 || !screen_.changedInBatch_) return;
            screen_.changedInBatch_ = false;
            screen_.changed();
        }
        Batch(const Batch&) = delete;
        Batch& operator=(const Batch&) = delete;

    private:
        TextScreen& screen_;
    };
    // Makes the display catch up completely and sends printed text still held
    // back (a line not yet ended) to standard output.
    void flush();

    // Text of a number as printNumber writes it, without the trailing space.
    static std::string numberText(std::int16_t n);

private:
    static int index(int row, int column) { return (row - 1) * columns + (column - 1); }
    // Block-buffered, as stdio buffers output that is not a terminal: a
    // write per line would cost more than converting the record. The text
    // goes out once a line end takes it to this size.
    static constexpr std::size_t kOutputBuffer = 16 * 1024;
    // A number's text and its space fit in this many bytes.
    static constexpr std::size_t kNumberRoom = 8;

    // The sign position and the digits of n at text; returns how many.
    static std::size_t formatNumber(std::int16_t n, char* text) {
        text[0] = n < 0 ? '-' : ' ';
        unsigned magnitude = n < 0 ? 0u - static_cast<unsigned>(n) : static_cast<unsigned>(n);  // to 32768
        const std::size_t digits = magnitude >= 10000  ? 5
                                   : magnitude >= 1000 ? 4
                                   : magnitude >= 100  ? 3
                                   : magnitude >= 10   ? 2
                                                       : 1;
        char* at = text + 1 + digits;
        for (; magnitude >= 100; magnitude /= 100) {
            at -= 2;
            std::memcpy(at, detail::kDigitPairs.text + 2 * (magnitude % 100), 2);
        }
        if (magnitude >= 10)
            std::memcpy(at - 2, detail::kDigitPairs.text + 2 * magnitude, 2);
        else
            at[-1] = static_cast<char>('0' + magnitude);
        return digits + 1;
    }
    // Whether size bytes printed now need neither a line end first nor room
    // the held text lacks.
    bool printedFits(std::size_t size) const {
        return redirected_ && size <= pendingRoom_ - pendingLength_ &&
               static_cast<int>(size) <= columns - outColumn_ + 1;
    }
    // Holds size bytes of text, the room for them checked.
    void holdPrinted(const char* text, std::size_t size) {
        std::memcpy(pendingOut_.get() + pendingLength_, text, size);
        pendingLength_ += size;
        outColumn_ += static_cast<int>(size);
    }
    void printItem(std::string_view text);
    void endLine();
    void putChar(std::uint8_t ch);
    void scrollWindow();
    void appendOutput(std::string_view text);
    void flushOutput();

    std::array<Cell, cellCount> cells_{};
    int row_ = 1;
    int column_ = 1;  // 81 after printing into column 80: the wrap is pending
    bool cursorHidden_ = false;
    Output out_;
    bool redirected_;
    int outColumn_ = 1;  // column on standard output when redirected
    // Printed, not yet written to standard output: the first pendingLength_
    // of pendingRoom_ bytes, allocated once and not cleared (a short run
    // touches one page of it).
    std::unique_ptr<char[]> pendingOut_;
    std::size_t pendingRoom_ = 0;
    std::size_t pendingLength_ = 0;
    Display* display_ = nullptr;
    int batches_ = 0;  // Batches alive
    bool changedInBatch_ = false;
};

}  // namespace datconv
