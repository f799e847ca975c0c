#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>

#include "conversion/break_key.h"
#include "conversion/console.h"

namespace datconv::console {
namespace {

// A character device that answers GetConsoleMode is the console; NUL is a
// character device too, and a file or pipe is none.
bool isConsole(DWORD which) {
    HANDLE h = ::GetStdHandle(which);
    DWORD mode = 0;
    return h != nullptr && h != INVALID_HANDLE_VALUE && ::GetFileType(h) == FILE_TYPE_CHAR &&
           ::GetConsoleMode(h, &mode);
}

bool isModifier(WORD key) {
    switch (key) {
    case VK_SHIFT:
    case VK_CONTROL:
    case VK_MENU:
    case VK_CAPITAL:
    case VK_NUMLOCK:
    case VK_SCROLL:
    case VK_LWIN:
    case VK_RWIN: return true;
    default: return false;
    }
}

BOOL WINAPI ignoreBreak(DWORD event) {
    // Handled: the system does not end the process. Closing the window or
    // logging off still ends it.
    return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT;
}

}  // namespace

bool stdinIsTerminal() { return isConsole(STD_INPUT_HANDLE); }
bool stdoutIsTerminal() { return isConsole(STD_OUTPUT_HANDLE); }

void writeOut(std::string_view bytes) {
    HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
    if (out == nullptr || out == INVALID_HANDLE_VALUE) return;
    while (!bytes.empty()) {
        DWORD done = 0;
        DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 20));
        if (!::WriteFile(out, bytes.data(), chunk, &done, nullptr) || done == 0) return;
        bytes.remove_prefix(done);
    }
}

void waitForKey() {
    // The pause lets a key that was already on its way arrive, so that it is
    // dropped rather than taken.
    ::Sleep(150);
    HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
    // Without processed input Ctrl-C arrives as a key like any other
    // instead of as a break, so it too ends the wait.
    DWORD mode = 0;
    const bool haveMode = ::GetConsoleMode(in, &mode);
    if (haveMode) ::SetConsoleMode(in, mode & ~static_cast<DWORD>(ENABLE_PROCESSED_INPUT));
    ::FlushConsoleInputBuffer(in);
    // Key events only, so that nothing is echoed; a modifier alone was no
    // key press to DOS either.
    for (;;) {
        INPUT_RECORD record{};
        DWORD got = 0;
        if (!::ReadConsoleInputW(in, &record, 1, &got) || got == 0) break;
        if (record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown &&
            !isModifier(record.Event.KeyEvent.wVirtualKeyCode))
            break;
    }
    ::FlushConsoleInputBuffer(in);
    if (haveMode) ::SetConsoleMode(in, mode);
}

void ignoreBreakKey() { ::SetConsoleCtrlHandler(ignoreBreak, TRUE); }

}  // namespace datconv::console
