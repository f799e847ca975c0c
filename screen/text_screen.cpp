#include "screen/text_screen.h"

#include <algorithm>
#include <charconv>
#include <string>

namespace datconv {
namespace {

constexpr int kScrollRows = 24;  // row 25 never scrolls
constexpr std::size_t kOutputBuffer = 16 * 1024;

}  // namespace

TextScreen::TextScreen(Output standardOutput, bool outputRedirected)
    : out_(std::move(standardOutput)), redirected_(outputRedirected) {}

void TextScreen::clear() {
    cells_.fill(Cell{' ', textAttribute});
    row_ = column_ = 1;
    cursorHidden_ = true;
    changed();
}

void TextScreen::locate(int row, int column) {
    row_ = std::clamp(row, 1, rows);
    column_ = std::clamp(column, 1, columns);
    cursorHidden_ = true;
    changed();
}

namespace {

// The sign position and the digits into text (room for 7); returns where
// they end.
char* formatNumber(std::int16_t n, char* text) {
    text[0] = n < 0 ? '-' : ' ';
    int magnitude = n < 0 ? -static_cast<int>(n) : static_cast<int>(n);
    return std::to_chars(text + 1, text + 7, magnitude).ptr;
}

}  // namespace

std::string TextScreen::numberText(std::int16_t n) {
    char text[8];
    return std::string(text, formatNumber(n, text));
}

void TextScreen::printText(std::string_view bytes) { printItem(bytes); }

// Once a record on a long run: formatted in place, without a string.
void TextScreen::printNumber(std::int16_t n) {
    char text[8];
    char* end = formatNumber(n, text);
    *end++ = ' ';
    printItem(std::string_view(text, static_cast<std::size_t>(end - text)));
}

void TextScreen::printItem(std::string_view text) {
    if (redirected_) {
        if (static_cast<int>(text.size()) > columns - outColumn_ + 1 && outColumn_ != 1) newLine();
        pendingOut_.append(text);
        outColumn_ += static_cast<int>(text.size());
        return;
    }
    if (static_cast<int>(text.size()) > columns - column_ + 1 && column_ != 1) newLine();
    for (char c : text) putChar(static_cast<std::uint8_t>(c));
    changed();
}

void TextScreen::putChar(std::uint8_t ch) {
    if (column_ > columns) newLine();
    cells_[index(row_, column_)] = Cell{ch, textAttribute};
    ++column_;
}

void TextScreen::newLine() {
    if (redirected_) {
        // Block-buffered, as stdio buffers output that is not a terminal: a
        // write per line would cost more than converting the record.
        pendingOut_ += "\r\n";
        if (pendingOut_.size() >= kOutputBuffer) flushOutput();
        outColumn_ = 1;
        return;
    }
    column_ = 1;
    if (row_ < kScrollRows) {
        ++row_;
    } else {
        scrollWindow();
        row_ = kScrollRows;
    }
    changed();
}

void TextScreen::scrollWindow() {
    std::copy(cells_.begin() + columns, cells_.begin() + kScrollRows * columns, cells_.begin());
    std::fill(cells_.begin() + (kScrollRows - 1) * columns, cells_.begin() + kScrollRows * columns,
              Cell{' ', textAttribute});
}

int TextScreen::cursorRow() const {
    if (column_ <= columns) return row_;
    return std::min(row_ + 1, kScrollRows);
}

int TextScreen::cursorColumn() const { return column_ <= columns ? column_ : 1; }

void TextScreen::bell() {
    // The display catches up first; printed text still held back goes out
    // with the bell, in one write.
    if (display_) display_->flush(*this);
    pendingOut_ += '\a';
    flushOutput();
}

void TextScreen::flushOutput() {
    if (pendingOut_.empty()) return;
    out_(pendingOut_);
    pendingOut_.clear();
}

void TextScreen::changed() {
    if (display_) display_->changed(*this);
}

void TextScreen::flush() {
    flushOutput();
    if (display_) display_->flush(*this);
}

}  // namespace datconv
