#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <string>

#include "conversion/disk.h"
#include "conversion/disk_messages.h"
#include "conversion/fail_run.h"
#include "conversion/working_directory.h"

namespace datconv {
namespace {

// The system's error, or none when entered. Names are UTF-8, as everywhere
// in the program.
DiskError changeDirectory(const std::string& dir) {
    int length = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, dir.data(), static_cast<int>(dir.size()),
                                       nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    if (dir.empty() || length == 0 ||
        ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, dir.data(), static_cast<int>(dir.size()), wide.data(),
                              length) != length) {
        const DWORD code = dir.empty() ? ERROR_PATH_NOT_FOUND : ::GetLastError();
        return {causeOf(DiskOp::open, static_cast<long>(code)), static_cast<long>(code)};
    }
    if (::SetCurrentDirectoryW(wide.c_str())) return {};
    const DWORD code = ::GetLastError();
    // A name that does not exist, or is a file, is a directory not found.
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_DIRECTORY) return {DiskCause::pathNotFound, static_cast<long>(code)};
    return {causeOf(DiskOp::open, static_cast<long>(code)), static_cast<long>(code)};
}

}  // namespace

std::string_view enterDirectory(const std::string& dir) {
    DiskError error = changeDirectory(dir);
    return error ? failureMessage(DiskOp::open, error.cause) : std::string_view();
}

void enterDirectoryOrFail(const std::string& dir) {
    if (DiskError error = changeDirectory(dir)) {
        std::string text = "cannot enter the directory";
        std::string system = SystemDisk().errorText(error);
        if (!system.empty()) text.append(": ").append(system);
        failRun(failureMessage(DiskOp::open, error.cause), passSite(PassStep::directory), FailureDetail{dir, text});
    }
}

}  // namespace datconv
