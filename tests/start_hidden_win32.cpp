// Starts a program as a hidden window's program is started (SW_HIDE), in
// this console and with these standard handles, and returns its exit status.
//   datconv-start-hidden PROGRAM [ARGUMENT...]
#include <windows.h>

#include <cwchar>

int wmain(int argc, wchar_t**) {
    if (argc < 2) return 2;
    // The command line after this program's own name, as it was given.
    wchar_t* tail = ::GetCommandLineW();
    const bool quoted = *tail == L'"';
    for (++tail; *tail && (quoted ? *tail != L'"' : *tail != L' '); ++tail) {
    }
    if (quoted && *tail) ++tail;
    while (*tail == L' ') ++tail;
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESHOWWINDOW;
    si.wShowWindow = SW_HIDE;
    PROCESS_INFORMATION pi{};
    if (!::CreateProcessW(nullptr, tail, nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) return 3;
    ::WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 4;
    ::GetExitCodeProcess(pi.hProcess, &code);
    return static_cast<int>(code);
}
