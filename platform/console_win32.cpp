#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cwchar>
#include <string>

#include "platform/console.h"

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

// Set while the key wait runs: a break then ends the wait as a key would.
// The handler runs on a thread of its own.
std::atomic<HANDLE> gBreakDuringWait{nullptr};

BOOL WINAPI ignoreBreak(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
    if (HANDLE wait = gBreakDuringWait.load()) ::SetEvent(wait);
    // Handled: the system does not end the process. Closing the window or
    // logging off still ends it.
    return TRUE;
}

// Once for the process: a second registration would only repeat the call.
void installBreakHandler() {
    static const bool installed = ::SetConsoleCtrlHandler(ignoreBreak, TRUE) != FALSE;
    (void)installed;
}

void writeAll(HANDLE h, std::string_view bytes) {
    if (h == nullptr || h == INVALID_HANDLE_VALUE) return;
    while (!bytes.empty()) {
        DWORD done = 0;
        DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 20));
        // A closed pipe fails here (ERROR_NO_DATA); there is no signal.
        if (!::WriteFile(h, bytes.data(), chunk, &done, nullptr) || done == 0) return;
        bytes.remove_prefix(done);
    }
}

// Line ends as on standard output: each lone LF becomes CR LF.
std::string withCrLf(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 8);
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out += '\r';
        out += text[i];
    }
    return out;
}

// The console shows UTF-16 as it is, whatever its code page; UTF-8 bytes
// written to it would show in the code page's letters.
void writeWide(HANDLE console, std::string_view utf8) {
    if (utf8.empty() || utf8.size() > (1u << 30)) return;
    const int in = static_cast<int>(utf8.size());
    const int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), in, nullptr, 0);
    if (n <= 0) return;
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), in, wide.data(), n);
    const wchar_t* at = wide.data();
    std::size_t left = wide.size();
    while (left > 0) {
        DWORD done = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(left, 1u << 14));
        if (!::WriteConsoleW(console, at, chunk, &done, nullptr) || done == 0) return;
        at += done;
        left -= done;
    }
}

bool windowClassIs(HWND window, const wchar_t* name) {
    wchar_t found[64] = {};
    return ::GetClassNameW(window, found, 64) > 0 && std::wcscmp(found, name) == 0;
}

// Nobody can see the console, so no key will ever come: a task run whether
// the user is logged on or not (a window station that is not shown), a
// program started hidden (SW_HIDE) or without a console window
// (CREATE_NO_WINDOW), one started by a hidden cmd (a console window of its
// own that is not shown). A terminal's pseudo console (Windows Terminal)
// and Wine's console on a Unix terminal have windows that are never shown
// themselves: their text is seen all the same.
bool nobodySees() {
    USEROBJECTFLAGS station{};
    DWORD size = 0;
    if (::GetUserObjectInformationW(::GetProcessWindowStation(), UOI_FLAGS, &station, sizeof station, &size) &&
        !(station.dwFlags & WSF_VISIBLE))
        return true;
    STARTUPINFOW startup{};
    ::GetStartupInfoW(&startup);
    if ((startup.dwFlags & STARTF_USESHOWWINDOW) && startup.wShowWindow == SW_HIDE) return true;
    HWND window = ::GetConsoleWindow();
    if (window == nullptr) return true;
    return windowClassIs(window, L"ConsoleWindowClass") && !::IsWindowVisible(window);
}

// The console's window is on the screen: a console window that is shown,
// or a terminal's tab (Windows Terminal, which closes it with the program).
bool windowIsShown() {
    HWND window = ::GetConsoleWindow();
    return window != nullptr && !nobodySees() &&
           (::IsWindowVisible(window) || windowClassIs(window, L"PseudoConsoleWindow"));
}

// Two handles on one file: opened separately (2>>log) they are different
// objects, so disk files are compared by what they are; anything else (a
// pipe shared by 2>&1) by the object, which only Windows 10 can tell.
bool sameFile(HANDLE a, HANDLE b) {
    if (a == b) return true;
    if (::GetFileType(a) == FILE_TYPE_DISK && ::GetFileType(b) == FILE_TYPE_DISK) {
        BY_HANDLE_FILE_INFORMATION x{}, y{};
        return ::GetFileInformationByHandle(a, &x) && ::GetFileInformationByHandle(b, &y) &&
               x.dwVolumeSerialNumber == y.dwVolumeSerialNumber && x.nFileIndexHigh == y.nFileIndexHigh &&
               x.nFileIndexLow == y.nFileIndexLow;
    }
    using Compare = BOOL(WINAPI*)(HANDLE, HANDLE);
    HMODULE kernel = ::GetModuleHandleW(L"kernelbase.dll");
    FARPROC found = kernel ? ::GetProcAddress(kernel, "CompareObjectHandles") : nullptr;
    if (!found) return false;
    auto compare = reinterpret_cast<Compare>(reinterpret_cast<void (*)()>(found));
    return compare(a, b) != FALSE;
}

// The wait itself: input events until one key goes down, or a break. Ctrl-C
// normally arrives as a key here (processed input is off), but Ctrl-Break
// always comes as a break, and so does Ctrl-C where the console is a
// terminal that turns it into a signal (Wine).
void readOneKey(HANDLE in) {
    static const HANDLE breakEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (breakEvent) ::ResetEvent(breakEvent);
    gBreakDuringWait.store(breakEvent);
    const HANDLE waitFor[] = {in, breakEvent};
    const DWORD count = breakEvent ? 2 : 1;
    // Key events only, so that nothing is echoed; a modifier alone was no
    // key press to DOS either.
    for (;;) {
        if (::WaitForMultipleObjects(count, waitFor, FALSE, INFINITE) != WAIT_OBJECT_0) break;
        INPUT_RECORD record{};
        DWORD got = 0;
        if (!::ReadConsoleInputW(in, &record, 1, &got) || got == 0) break;
        if (record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown &&
            !isModifier(record.Event.KeyEvent.wVirtualKeyCode))
            break;
    }
    gBreakDuringWait.store(nullptr);
}

}  // namespace

bool stdinIsTerminal() { return isConsole(STD_INPUT_HANDLE); }
bool stdoutIsTerminal() { return isConsole(STD_OUTPUT_HANDLE); }

bool stderrIsStdout() {
    HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
    HANDLE err = ::GetStdHandle(STD_ERROR_HANDLE);
    if (out == nullptr || out == INVALID_HANDLE_VALUE || err == nullptr || err == INVALID_HANDLE_VALUE) return false;
    return sameFile(out, err);
}

void writeOut(std::string_view bytes) { writeAll(::GetStdHandle(STD_OUTPUT_HANDLE), bytes); }

// The program's texts are UTF-8 (names included), with LF line ends.
void writeErr(std::string_view bytes) {
    const std::string text = withCrLf(bytes);
    if (isConsole(STD_ERROR_HANDLE))
        writeWide(::GetStdHandle(STD_ERROR_HANDLE), text);
    else
        writeAll(::GetStdHandle(STD_ERROR_HANDLE), text);
}

void ignoreBreakKey() { installBreakHandler(); }

void waitForKey() {
    // No key can reach a console that nobody sees: waiting would hang.
    if (nobodySees()) return;
    // The pause lets a key that was already on its way arrive, so that it is
    // dropped rather than taken.
    ::Sleep(150);
    HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
    HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
    // Without processed input Ctrl-C arrives as a key like any other instead
    // of as a break (which the break handler would swallow), so it too ends
    // the wait. Ctrl-Break is always a break.
    DWORD mode = 0;
    const bool haveMode = ::GetConsoleMode(in, &mode);
    if (haveMode) ::SetConsoleMode(in, mode & ~static_cast<DWORD>(ENABLE_PROCESSED_INPUT));
    // The screen hides the cursor; a wait for a key shows where typing goes.
    CONSOLE_CURSOR_INFO cursor{};
    const bool showCursor = ::GetConsoleCursorInfo(out, &cursor) && !cursor.bVisible;
    if (showCursor) {
        CONSOLE_CURSOR_INFO shown = cursor;
        shown.bVisible = TRUE;
        ::SetConsoleCursorInfo(out, &shown);
    }
    // A break during the wait ends it instead of the program, even before
    // the run has started ignoring breaks.
    installBreakHandler();
    ::FlushConsoleInputBuffer(in);
    readOneKey(in);
    ::FlushConsoleInputBuffer(in);
    // Back as the display left it: it gives the cursor its shape from the
    // start once it is done.
    if (showCursor) ::SetConsoleCursorInfo(out, &cursor);
    if (haveMode) ::SetConsoleMode(in, mode);
}

// A console with this process alone attached was made for it: Explorer
// (a double click, a folder dropped on the program) or a shortcut started
// it, and the window goes when it ends. Started from cmd or PowerShell, the
// shell is attached too.
bool closesWithProgram() {
    if (!stdinIsTerminal() || !stdoutIsTerminal() || !windowIsShown()) return false;
    DWORD processes[2];
    return ::GetConsoleProcessList(processes, 2) == 1;
}

void holdWindowBeforeClosing() {
    if (!closesWithProgram()) return;
    writeOut("\r\nPress any key to close");
    waitForKey();
    writeOut("\r\n");
}

}  // namespace datconv::console
