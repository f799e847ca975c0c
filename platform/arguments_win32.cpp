#include <windows.h>
// After windows.h, whose types it uses.
#include <shellapi.h>

#include "platform/arguments.h"

namespace datconv {
namespace {

std::string utf8Of(const wchar_t* wide) {
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 1) return {};
    std::string text(static_cast<std::size_t>(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, wide, -1, text.data(), n, nullptr, nullptr);
    text.pop_back();  // the terminating zero
    return text;
}

}  // namespace

// argv is the ANSI code page's lossy copy of the command line; the system's
// UTF-16 original is split here instead, by the C runtime's rules (which
// CommandLineToArgvW follows for everything after the program's name).
Arguments::Arguments(int, char**) {
    int count = 0;
    if (wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count)) {
        for (int i = 1; i < count; ++i) text_.push_back(repairTrailingQuote(utf8Of(wide[i])));
        ::LocalFree(wide);
    }
    views_.assign(text_.begin(), text_.end());
}

}  // namespace datconv
