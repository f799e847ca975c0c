#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <string_view>

#include "screen/console_display.h"
#include "screen/cp437.h"

namespace datconv {
namespace {

constexpr std::uint64_t kPaintIntervalMs = 33;

// What the restore needs, kept where exit handlers reach it.
HANDLE gOutput = nullptr;
CONSOLE_CURSOR_INFO gSavedCursor{};
bool gNeedsRestore = false;

void restoreCursor() {
    if (!gNeedsRestore) return;
    gNeedsRestore = false;
    ::SetConsoleCursorInfo(gOutput, &gSavedCursor);
}

extern "C" void restoreAtExit() { restoreCursor(); }

// The glyphs as UTF-16, from the same table the terminal uses. Every glyph
// lies in the Basic Multilingual Plane, so one UTF-16 unit each.
std::array<wchar_t, 256> makeGlyphs() {
    std::array<wchar_t, 256> glyphs{};
    for (int code = 0; code < 256; ++code)
        glyphs[static_cast<std::size_t>(code)] = static_cast<wchar_t>(cp437CodePoint(static_cast<std::uint8_t>(code)));
    return glyphs;
}

const std::array<wchar_t, 256>& glyphs() {
    static const std::array<wchar_t, 256> table = makeGlyphs();
    return table;
}

}  // namespace

std::unique_ptr<ConsoleDisplay> ConsoleDisplay::open() {
    HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
    CONSOLE_SCREEN_BUFFER_INFO info{};
    bool owned = false;
    if (out == nullptr || out == INVALID_HANDLE_VALUE || !::GetConsoleScreenBufferInfo(out, &info)) {
        // Standard output goes to a file or a pipe: the screen is still shown
        // on the console the program runs in, if there is one.
        out = ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, 0, nullptr);
        if (out == INVALID_HANDLE_VALUE) return nullptr;
        owned = true;
    }
    if (!::GetConsoleScreenBufferInfo(out, &info) || !::GetConsoleCursorInfo(out, &gSavedCursor)) {
        if (owned) ::CloseHandle(out);
        return nullptr;
    }
    gOutput = out;
    static bool registered = false;
    if (!registered) {
        registered = true;
        std::atexit(restoreAtExit);
    }
    gNeedsRestore = true;
    return std::unique_ptr<ConsoleDisplay>(new ConsoleDisplay(out, owned));
}

ConsoleDisplay::ConsoleDisplay(void* output, bool owned) : output_(output), owned_(owned) {}

ConsoleDisplay::~ConsoleDisplay() {
    restoreCursor();
    if (owned_) ::CloseHandle(static_cast<HANDLE>(output_));
}

void ConsoleDisplay::changed(const TextScreen& screen) {
    const std::uint64_t now = ::GetTickCount64();
    if (painted_ && now - lastPaint_ < kPaintIntervalMs) return;
    lastPaint_ = now;
    painted_ = true;
    paint(screen);
}

void ConsoleDisplay::flush(const TextScreen& screen) { paint(screen); }

void ConsoleDisplay::paint(const TextScreen& screen) {
    HANDLE out = static_cast<HANDLE>(output_);
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!::GetConsoleScreenBufferInfo(out, &info)) return;
    const int left = info.srWindow.Left;
    const int top = info.srWindow.Top;
    const int rows = std::min(TextScreen::rows, info.srWindow.Bottom - info.srWindow.Top + 1);
    const int columns = std::min(TextScreen::columns, info.srWindow.Right - info.srWindow.Left + 1);
    if (left != windowLeft_ || top != windowTop_ || rows != windowRows_ || columns != windowColumns_) {
        // The window moved or changed size: what it shows now is unknown.
        valid_ = false;
        windowLeft_ = left;
        windowTop_ = top;
        windowRows_ = rows;
        windowColumns_ = columns;
    }
    const auto& glyph = glyphs();
    std::array<CHAR_INFO, TextScreen::columns> line{};
    for (int row = 1; row <= rows; ++row) {
        // The changed stretch of the row, written in one call.
        int first = 0, last = -1;
        for (int column = 1; column <= columns; ++column) {
            const Cell& cell = screen.cell(row, column);
            if (valid_ && cell == shown_[static_cast<std::size_t>((row - 1) * TextScreen::columns + column - 1)])
                continue;
            if (last < first) first = column;
            last = column;
        }
        if (last < first) continue;
        for (int column = first; column <= last; ++column) {
            const std::size_t i = static_cast<std::size_t>((row - 1) * TextScreen::columns + column - 1);
            const Cell& cell = screen.cell(row, column);
            shown_[i] = cell;
            CHAR_INFO& c = line[static_cast<std::size_t>(column - first)];
            c.Char.UnicodeChar = glyph[cell.ch];
            // The console's attribute bits are the PC's: foreground in 0-3,
            // background in 4-6; bit 7 is a bright background here where the
            // PC may have blinked.
            c.Attributes = cell.attr;
        }
        SMALL_RECT region{static_cast<SHORT>(left + first - 1), static_cast<SHORT>(top + row - 1),
                          static_cast<SHORT>(left + last - 1), static_cast<SHORT>(top + row - 1)};
        ::WriteConsoleOutputW(out, line.data(), COORD{static_cast<SHORT>(last - first + 1), 1}, COORD{0, 0}, &region);
    }
    valid_ = true;

    const int cursorRow = screen.cursorRow();
    const int cursorColumn = screen.cursorColumn();
    const bool inWindow = cursorRow <= rows && cursorColumn <= columns;
    const bool visible = !screen.cursorHidden() && inWindow;
    // Placed even when hidden: text written to standard output (the failure
    // report) goes where the console's cursor is.
    if (inWindow)
        ::SetConsoleCursorPosition(
            out, COORD{static_cast<SHORT>(left + cursorColumn - 1), static_cast<SHORT>(top + cursorRow - 1)});
    if (cursorState_ != static_cast<int>(visible)) {
        CONSOLE_CURSOR_INFO shape = gSavedCursor;
        shape.bVisible = visible ? TRUE : FALSE;
        ::SetConsoleCursorInfo(out, &shape);
        cursorState_ = visible;
    }
}

}  // namespace datconv
