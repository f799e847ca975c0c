#include "screen/text_screen.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace datconv {
namespace {

constexpr int kScrollRows = 24;  // row 25 never scrolls

#if defined(__SSE2__)
// Eight characters as eight cells of attribute 7 at to: the characters
// interleaved with the attribute, in the cells' order.
[[gnu::always_inline]] inline void storeEightCells(unsigned char* to, const char* text) {
    const __m128i chars = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(text));
    const __m128i attributes = _mm_set1_epi8(static_cast<char>(TextScreen::textAttribute));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to), _mm_unpacklo_epi8(chars, attributes));
}
#endif

// The text's characters into consecutive cells of attribute 7. With SSE2,
// a text of eight or more goes eight cells a store, the last store
// overlapping those before, rather than two byte stores a cell: a status
// line on a terminal is drawn for every record. Shorter texts (a number,
// made a byte at a time just before: read back wider, it would wait for
// those stores) go a cell at a time.
void storeCells(Cell* to, std::string_view text) {
    static_assert(sizeof(Cell) == 2 && offsetof(Cell, ch) == 0 && offsetof(Cell, attr) == 1);
    const std::size_t n = text.size();
#if defined(__SSE2__)
    if (n >= 8) {
        auto* bytes = reinterpret_cast<unsigned char*>(to);
        const char* chars = text.data();
        for (std::size_t i = 0; i + 8 < n; i += 8) storeEightCells(bytes + 2 * i, chars + i);
        storeEightCells(bytes + 2 * (n - 8), chars + n - 8);
        return;
    }
#endif
    for (char c : text) *to++ = Cell{static_cast<std::uint8_t>(c), TextScreen::textAttribute};
}

}  // namespace

TextScreen::TextScreen(Output standardOutput, bool outputRedirected)
    : out_(std::move(standardOutput)), redirected_(outputRedirected) {
    // The room for a buffer's worth and the line that takes it there.
    if (redirected_) {
        pendingRoom_ = kOutputBuffer + 2 * columns;
        pendingOut_ = std::make_unique_for_overwrite<char[]>(pendingRoom_);
    }
}

void TextScreen::clear() {
    cells_.fill(Cell{' ', textAttribute});
    row_ = column_ = 1;
    cursorHidden_ = true;
    changed();
}

std::string TextScreen::numberText(std::int16_t n) {
    char text[kNumberRoom];
    return std::string(text, formatNumber(n, text));
}

void TextScreen::printItem(std::string_view text) {
    if (redirected_) {
        if (static_cast<int>(text.size()) > columns - outColumn_ + 1 && outColumn_ != 1) newLine();
        appendOutput(text);
        outColumn_ += static_cast<int>(text.size());
        return;
    }
    if (static_cast<int>(text.size()) > columns - column_ + 1 && column_ != 1) newLine();
    if (column_ + static_cast<int>(text.size()) <= columns + 1) {
        // All on this row: no wrap to look for at each character.
        storeCells(cells_.data() + index(row_, column_), text);
        column_ += static_cast<int>(text.size());
    } else {
        for (char c : text) putChar(static_cast<std::uint8_t>(c));
    }
    changed();
}

void TextScreen::putChar(std::uint8_t ch) {
    if (column_ > columns) newLine();
    cells_[index(row_, column_)] = Cell{ch, textAttribute};
    ++column_;
}

void TextScreen::endLine() {
    if (redirected_) {
        appendOutput("\r\n");
        if (pendingLength_ >= kOutputBuffer) flushOutput();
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
    appendOutput("\a");
    flushOutput();
}

void TextScreen::appendOutput(std::string_view text) {
    // Grown, never written early: the writes end where they always have.
    if (text.size() > pendingRoom_ - pendingLength_) {
        const std::size_t room = std::max(2 * pendingRoom_, pendingLength_ + text.size());
        auto grown = std::make_unique_for_overwrite<char[]>(room);
        if (pendingLength_ > 0) std::memcpy(grown.get(), pendingOut_.get(), pendingLength_);
        pendingOut_ = std::move(grown);
        pendingRoom_ = room;
    }
    std::memcpy(pendingOut_.get() + pendingLength_, text.data(), text.size());
    pendingLength_ += text.size();
}

void TextScreen::flushOutput() {
    if (pendingLength_ == 0) return;
    out_(std::string_view(pendingOut_.get(), pendingLength_));
    pendingLength_ = 0;
}

void TextScreen::flush() {
    flushOutput();
    if (display_) display_->flush(*this);
}

}  // namespace datconv
