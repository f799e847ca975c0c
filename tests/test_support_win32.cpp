#include <windows.h>

#include <filesystem>
#include <stdexcept>

#include "tests/test_support.h"

namespace datconv::test {
namespace {

// The tests' names are UTF-8, as the program's are.
std::wstring wide(const std::string& s) { return std::filesystem::path(std::u8string(s.begin(), s.end())).wstring(); }

HANDLE inheritable(const std::wstring& path, DWORD access, DWORD disposition) {
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE h = ::CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &sa,
                             disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot open a file for the child");
    return h;
}

std::string narrow(const std::wstring& s) {
    const std::u8string u8 = std::filesystem::path(s).u8string();
    return std::string(u8.begin(), u8.end());
}

// An argument as the C runtime splits the command line.
std::wstring quoted(const std::wstring& arg) {
    std::wstring q = L"\"";
    std::size_t slashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++slashes;
            continue;
        }
        q.append(c == L'"' ? 2 * slashes + 1 : slashes, L'\\');
        slashes = 0;
        q += c;
    }
    q.append(2 * slashes, L'\\');
    return q + L"\"";
}

}  // namespace

RunResult runCommandLine(const std::string& program, const std::string& tail, const std::string& cwd) {
    TempDir scratch;
    const std::string outPath = scratch / "out", errPath = scratch / "err";
    HANDLE in = inheritable(L"NUL", GENERIC_READ, OPEN_EXISTING);
    HANDLE out = inheritable(wide(outPath), GENERIC_WRITE, CREATE_ALWAYS);
    HANDLE err = inheritable(wide(errPath), GENERIC_WRITE, CREATE_ALWAYS);
    std::wstring commandLine = quoted(wide(program)) + wide(tail);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = in;
    si.hStdOutput = out;
    si.hStdError = err;
    PROCESS_INFORMATION pi{};
    // No console: standard output is a file, as a redirected run's is.
    BOOL started = ::CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                                    wide(cwd).c_str(), &si, &pi);
    ::CloseHandle(in);
    ::CloseHandle(out);
    ::CloseHandle(err);
    if (!started) throw std::runtime_error("cannot start " + program);
    ::WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 0;
    ::GetExitCodeProcess(pi.hProcess, &code);
    ::CloseHandle(pi.hThread);
    ::CloseHandle(pi.hProcess);
    return {static_cast<int>(code), readFile(outPath), readFile(errPath)};
}

RunResult run(const std::string& program, const std::vector<std::string>& args, const std::string& cwd) {
    std::string tail;
    for (const std::string& a : args) tail += " " + narrow(quoted(wide(a)));
    return runCommandLine(program, tail, cwd);
}

}  // namespace datconv::test
