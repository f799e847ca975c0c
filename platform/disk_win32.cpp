#include <windows.h>

#include <algorithm>
#include <climits>

#include "platform/ascii_case.h"
#include "platform/disk.h"

namespace datconv {
namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// The attributes that a DOS user set on a file and a replacement keeps.
constexpr DWORD kKeptAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
// One ReadFile/WriteFile moves at most this much; the caller loops.
constexpr std::size_t kMaxTransfer = 1u << 30;

HANDLE handleOf(FileHandle file) { return reinterpret_cast<HANDLE>(file.value); }
FileHandle fileOf(HANDLE h) { return FileHandle{reinterpret_cast<std::intptr_t>(h)}; }

DiskError errorOf(DiskOp op, DWORD code) { return {causeOf(op, static_cast<long>(code)), static_cast<long>(code)}; }
DiskError lastError(DiskOp op) { return errorOf(op, ::GetLastError()); }

// Names are UTF-8 in the program and UTF-16 for the system.
bool widen(const std::string& utf8, std::wstring& wide) {
    wide.clear();
    if (utf8.empty()) return true;
    if (utf8.size() > INT_MAX) return false;
    const int in = static_cast<int>(utf8.size());
    int n = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), in, nullptr, 0);
    if (n <= 0) return false;
    wide.resize(static_cast<std::size_t>(n));
    return ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), in, wide.data(), n) == n;
}

std::string narrow(const wchar_t* wide, int length) {
    if (length <= 0) return {};
    int n = ::WideCharToMultiByte(CP_UTF8, 0, wide, length, nullptr, 0, nullptr, nullptr);
    if (n <= 0) return {};
    std::string utf8(static_cast<std::size_t>(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, wide, length, utf8.data(), n, nullptr, nullptr);
    return utf8;
}

const DiskError kBadName{DiskCause::pathNotFound, ERROR_NO_UNICODE_TRANSLATION};

OVERLAPPED at(std::int64_t offset) {
    OVERLAPPED ov{};
    ov.Offset = static_cast<DWORD>(static_cast<std::uint64_t>(offset) & 0xFFFFFFFFu);
    ov.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(offset) >> 32);
    return ov;
}

bool isPlainFile(DWORD attributes) {
    return (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)) == 0;
}

FileStatus statusOf(const BY_HANDLE_FILE_INFORMATION& info) {
    FileStatus s;
    const bool plain = isPlainFile(info.dwFileAttributes);
    s.kind = plain ? FileStatus::file : FileStatus::other;
    s.identity = {info.dwVolumeSerialNumber,
                  (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
    s.readOnly = plain && (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
    s.permissions.bits = info.dwFileAttributes & kKeptAttributes;
    s.size = static_cast<std::int64_t>((static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
    return s;
}

}  // namespace

// The system's codes are DOS's, so each keeps the message DOS gave it.
DiskCause causeOf(DiskOp op, long code) {
    // A directory to lock, sync or list that is missing is a path not found;
    // a file to delete is not found, wherever it is missing.
    const bool directoryOp = op == DiskOp::lock || op == DiskOp::sync || op == DiskOp::find || op == DiskOp::enter;
    switch (code) {
    case ERROR_SUCCESS: return DiskCause::none;
    case ERROR_FILE_NOT_FOUND: return directoryOp ? DiskCause::pathNotFound : DiskCause::fileNotFound;  // 2
    case ERROR_PATH_NOT_FOUND:                                                                        // 3
        return op == DiskOp::remove ? DiskCause::fileNotFound : DiskCause::pathNotFound;
    case ERROR_INVALID_NAME:                                                      // 123
    case ERROR_BAD_PATHNAME:                                                      // 161
    case ERROR_FILENAME_EXCED_RANGE:                                              // 206
    case ERROR_NO_UNICODE_TRANSLATION: return DiskCause::pathNotFound;            // 1113
    case ERROR_TOO_MANY_OPEN_FILES: return DiskCause::tooManyFiles;               // 4
    case ERROR_ACCESS_DENIED: return DiskCause::accessDenied;                     // 5
    case ERROR_INVALID_DRIVE:                                                     // 15
    case ERROR_BAD_UNIT: return DiskCause::noDevice;                              // 20
    case ERROR_NOT_SAME_DEVICE: return DiskCause::acrossDisks;                    // 17
    case ERROR_WRITE_PROTECT: return DiskCause::writeProtected;                   // 19
    case ERROR_NOT_READY: return DiskCause::notReady;                             // 21
    case ERROR_CRC:                                                               // 23
    case ERROR_NOT_DOS_DISK:                                                      // 26
    case ERROR_SECTOR_NOT_FOUND: return DiskCause::badMedium;                     // 27
    case ERROR_WRITE_FAULT: return DiskCause::deviceFault;                        // 29
    case ERROR_READ_FAULT:                                                        // 30
    case ERROR_GEN_FAILURE: return DiskCause::ioError;                            // 31
    case ERROR_SHARING_VIOLATION:                                                 // 32
    case ERROR_LOCK_VIOLATION: return DiskCause::sharingViolation;                // 33
    case ERROR_HANDLE_DISK_FULL:                                                  // 39
    case ERROR_DISK_FULL: return DiskCause::diskFull;                             // 112
    case ERROR_FILE_EXISTS:                                                       // 80
    case ERROR_ALREADY_EXISTS:                                                    // 183
    case ERROR_DIR_NOT_EMPTY: return DiskCause::alreadyExists;                    // 145
    case ERROR_INVALID_FUNCTION:                                                  // 1
    case ERROR_NOT_SUPPORTED: return DiskCause::unsupported;                      // 50
    default: return DiskCause::other;
    }
}

DiskResult<FileHandle> SystemDisk::createWorkFile(const std::string& name) {
    std::wstring w;
    if (!widen(name, w)) return {{}, kBadName};
    // DeleteFileW removes a symbolic link itself, never its target.
    if (!::DeleteFileW(w.c_str())) {
        DWORD err = ::GetLastError();
        DWORD attributes = ::GetFileAttributesW(w.c_str());
        // A work file left read-only (a run that failed after giving it the
        // old file's attributes) is still ours to replace, as on POSIX where
        // unlink ignores the file's own mode.
        if (err == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES && isPlainFile(attributes) &&
            (attributes & FILE_ATTRIBUTE_READONLY)) {
            err = ::SetFileAttributesW(w.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY) && ::DeleteFileW(w.c_str())
                      ? ERROR_SUCCESS
                      : ::GetLastError();
        }
        if (err != ERROR_SUCCESS && err != ERROR_FILE_NOT_FOUND) return {{}, errorOf(DiskOp::create, err)};
    }
    HANDLE h = ::CreateFileW(w.c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return {{}, lastError(DiskOp::create)};
    return {fileOf(h), {}};
}

DiskResult<OpenedFile> SystemDisk::openRecordFile(const std::string& name, Follow follow) {
    std::wstring w;
    if (!widen(name, w)) return {{}, kBadName};
    const DWORD flags = FILE_ATTRIBUTE_NORMAL | (follow == Follow::noLinks ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
    OpenedFile opened;
    HANDLE h = ::CreateFileW(w.c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING, flags,
                             nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        DWORD err = ::GetLastError();
        if (err == ERROR_FILE_NOT_FOUND) {
            h = ::CreateFileW(w.c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr, CREATE_NEW, flags,
                              nullptr);
            // Missing a moment ago and there now: a dangling link, nothing to
            // open.
            if (h == INVALID_HANDLE_VALUE &&
                (::GetLastError() == ERROR_FILE_EXISTS || ::GetLastError() == ERROR_ALREADY_EXISTS))
                return {{}, {DiskCause::fileNotFound, ERROR_FILE_NOT_FOUND}};
            opened.created = h != INVALID_HANDLE_VALUE;
        } else if (err == ERROR_ACCESS_DENIED || err == ERROR_WRITE_PROTECT) {
            opened.readOnly = true;
            opened.writeRefusal = errorOf(DiskOp::write, err);
            h = ::CreateFileW(w.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING, flags, nullptr);
        } else {
            ::SetLastError(err);
        }
    }
    if (h == INVALID_HANDLE_VALUE) return {{}, lastError(DiskOp::open)};
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(h, &info)) {
        DiskError e = lastError(DiskOp::status);
        ::CloseHandle(h);
        return {{}, e};
    }
    if (::GetFileType(h) != FILE_TYPE_DISK || !isPlainFile(info.dwFileAttributes)) {
        ::CloseHandle(h);
        return {{}, {DiskCause::accessDenied, ERROR_ACCESS_DENIED}};
    }
    // An administrator (and Wine, running as root) may get write access to a
    // file that has the read-only attribute; DOS would not have given it.
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) && !opened.readOnly) {
        opened.readOnly = true;
        opened.writeRefusal = {DiskCause::accessDenied, ERROR_ACCESS_DENIED};
        HANDLE reading = ::ReOpenFile(h, GENERIC_READ, kShareAll, 0);
        DiskError e = reading == INVALID_HANDLE_VALUE ? lastError(DiskOp::open) : DiskError{};
        ::CloseHandle(h);
        if (e) return {{}, e};
        h = reading;
    }
    opened.handle = fileOf(h);
    return {opened, {}};
}

DiskResult<FileHandle> SystemDisk::openToRead(const std::string& name) {
    std::wstring w;
    if (!widen(name, w)) return {{}, kBadName};
    HANDLE h = ::CreateFileW(w.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return {{}, lastError(DiskOp::open)};
    return {fileOf(h), {}};
}

DiskResult<std::size_t> SystemDisk::readAt(FileHandle file, void* buffer, std::size_t count, std::int64_t offset) {
    OVERLAPPED ov = at(offset);
    DWORD got = 0;
    if (!::ReadFile(handleOf(file), buffer, static_cast<DWORD>(std::min(count, kMaxTransfer)), &got, &ov)) {
        DWORD err = ::GetLastError();
        if (err == ERROR_HANDLE_EOF) return {0, {}};
        return {0, errorOf(DiskOp::read, err)};
    }
    return {got, {}};
}

DiskResult<std::size_t> SystemDisk::writeAt(FileHandle file, const void* buffer, std::size_t count,
                                            std::int64_t offset) {
    OVERLAPPED ov = at(offset);
    DWORD done = 0;
    if (!::WriteFile(handleOf(file), buffer, static_cast<DWORD>(std::min(count, kMaxTransfer)), &done, &ov))
        return {0, lastError(DiskOp::write)};
    return {done, {}};
}

DiskResult<std::int64_t> SystemDisk::length(FileHandle file) {
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(handleOf(file), &size)) return {0, lastError(DiskOp::status)};
    return {size.QuadPart, {}};
}

// NTFS allocates as a file grows well enough; nothing is reserved.
DiskError SystemDisk::reserve(FileHandle, std::int64_t) { return {}; }

DiskError SystemDisk::sync(FileHandle file) {
    if (!::FlushFileBuffers(handleOf(file))) return lastError(DiskOp::sync);
    return {};
}

DiskError SystemDisk::close(FileHandle file) {
    if (!::CloseHandle(handleOf(file))) return lastError(DiskOp::close);
    return {};
}

namespace {

// The status of an open handle; the times come from the basic information,
// the only place that has the change time.
DiskResult<FileStatus> statusOfHandle(HANDLE h) {
    BY_HANDLE_FILE_INFORMATION info{};
    FILE_BASIC_INFO basic{};
    if (!::GetFileInformationByHandle(h, &info) ||
        !::GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic))
        return {{}, lastError(DiskOp::status)};
    FileStatus s = statusOf(info);
    s.modified = basic.LastWriteTime.QuadPart;
    s.changed = basic.ChangeTime.QuadPart;
    return {s, {}};
}

}  // namespace

DiskResult<FileStatus> SystemDisk::status(FileHandle file) { return statusOfHandle(handleOf(file)); }

// Files on Windows keep the owner of whoever made them; there is no DOS
// owner to carry over.
DiskError SystemDisk::keepOwner(FileHandle, const Permissions&) { return {}; }

DiskError SystemDisk::keepPermissions(FileHandle file, const Permissions& keep) {
    FILE_BASIC_INFO basic{};
    if (!::GetFileInformationByHandleEx(handleOf(file), FileBasicInfo, &basic, sizeof basic))
        return lastError(DiskOp::permissions);
    DWORD attributes = (basic.FileAttributes & ~kKeptAttributes) | (keep.bits & kKeptAttributes);
    basic = FILE_BASIC_INFO{};  // times of 0 stay as they are
    basic.FileAttributes = attributes ? attributes : FILE_ATTRIBUTE_NORMAL;
    if (!::SetFileInformationByHandle(handleOf(file), FileBasicInfo, &basic, sizeof basic))
        return lastError(DiskOp::permissions);
    return {};
}

DiskError SystemDisk::remove(const std::string& name) {
    std::wstring w;
    if (!widen(name, w)) return kBadName;
    // Refuses a read-only file by itself, as DOS did.
    if (!::DeleteFileW(w.c_str())) return lastError(DiskOp::remove);
    return {};
}

DiskError SystemDisk::replace(const std::string& from, const std::string& to) {
    std::wstring wFrom, wTo;
    if (!widen(from, wFrom) || !widen(to, wTo)) return kBadName;
    // Windows refuses to replace a read-only file by itself; Wine does not.
    DWORD attributes = ::GetFileAttributesW(wTo.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && isPlainFile(attributes) && (attributes & FILE_ATTRIBUTE_READONLY)) {
        // A missing from is still the first thing wrong.
        if (::GetFileAttributesW(wFrom.c_str()) == INVALID_FILE_ATTRIBUTES) return lastError(DiskOp::rename);
        return {DiskCause::accessDenied, ERROR_ACCESS_DENIED};
    }
    // Write-through: the call returns once the new name is on the disk.
    if (!::MoveFileExW(wFrom.c_str(), wTo.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return lastError(DiskOp::rename);
    return {};
}

// Renames are written through and deletions journaled by the file system;
// Windows offers no directory sync. A missing directory is still reported.
DiskError SystemDisk::syncDirectory(const std::string& directory) {
    std::wstring w;
    if (!widen(directory, w)) return kBadName;
    if (::GetFileAttributesW(w.c_str()) == INVALID_FILE_ATTRIBUTES) return lastError(DiskOp::sync);
    return {};
}

DiskResult<FileHandle> SystemDisk::lockDirectory(const std::string& directory) {
    std::wstring w;
    if (!widen(directory, w)) return {{}, kBadName};
    // The directory itself, opened with the right to add files and without
    // letting anyone else hold that right: a second run's identical open is a
    // sharing violation. Listing the directory, making it a current directory
    // and creating or opening files in it all stay possible.
    HANDLE h = ::CreateFileW(w.c_str(), FILE_ADD_FILE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return {{}, lastError(DiskOp::lock)};
    // The system closes the handle when the process ends, however it ends.
    return {fileOf(h), {}};
}

DiskError SystemDisk::enterDirectory(const std::string& directory) {
    std::wstring w;
    if (!widen(directory, w)) return kBadName;
    if (::SetCurrentDirectoryW(w.c_str())) return {};
    const DWORD code = ::GetLastError();
    // A name that is a file is a directory not found, as one that is missing.
    if (code == ERROR_DIRECTORY) return {DiskCause::pathNotFound, static_cast<long>(code)};
    return errorOf(DiskOp::enter, code);
}

namespace {

// The status of what name opens to; links are followed unless follow says no.
DiskResult<FileStatus> statusByName(const std::string& name, Follow follow, bool missingIsAbsent) {
    std::wstring w;
    if (!widen(name, w)) return {{}, kBadName};
    // Attribute access takes no part in sharing, so a file that someone holds
    // exclusively still answers.
    const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (follow == Follow::noLinks ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
    HANDLE h = ::CreateFileW(w.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING, flags, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        DWORD err = ::GetLastError();
        // As lstat's ENOENT: the name is absent, whether it or its directory
        // is missing.
        if (missingIsAbsent && (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND)) return {FileStatus{}, {}};
        return {{}, errorOf(DiskOp::status, err)};
    }
    auto r = statusOfHandle(h);
    ::CloseHandle(h);
    return r;
}

}  // namespace

DiskResult<FileStatus> SystemDisk::status(const std::string& name) {
    return statusByName(name, Follow::noLinks, true);
}

DiskResult<FileStatus> SystemDisk::statusFollowing(const std::string& name) {
    return statusByName(name, Follow::links, false);
}

DiskResult<std::vector<std::string>> SystemDisk::findNames(const std::string& directory, const std::string& name) {
    std::string pattern = directory;
    if (!pattern.empty() && pattern.back() != '\\' && pattern.back() != '/') pattern += '\\';
    pattern += name;
    std::wstring w;
    if (!widen(pattern, w)) return {{}, kBadName};
    // Names are case-insensitive already, so the search finds the name under
    // any spelling; the entry gives the spelling on disk. A case-sensitive
    // directory may hold more than one. The search also matches short 8.3
    // names, which the comparison leaves out.
    WIN32_FIND_DATAW entry{};
    HANDLE find = ::FindFirstFileExW(w.c_str(), FindExInfoBasic, &entry, FindExSearchNameMatch, nullptr, 0);
    std::vector<std::string> found;
    if (find == INVALID_HANDLE_VALUE) {
        DWORD err = ::GetLastError();
        if (err == ERROR_FILE_NOT_FOUND) return {found, {}};
        return {{}, errorOf(DiskOp::find, err)};
    }
    do {
        std::string spelling = narrow(entry.cFileName, static_cast<int>(::wcslen(entry.cFileName)));
        if (equalIgnoringCase(spelling, name)) found.push_back(spelling);
    } while (::FindNextFileW(find, &entry));
    DWORD err = ::GetLastError();
    ::FindClose(find);
    if (err != ERROR_NO_MORE_FILES) return {{}, errorOf(DiskOp::find, err)};
    return {found, {}};
}

std::string SystemDisk::errorText(const DiskError& error) {
    if (error.code == 0) return {};
    wchar_t text[512];
    DWORD n = ::FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                               static_cast<DWORD>(error.code), 0, text, sizeof text / sizeof text[0], nullptr);
    // The system's texts end in a full stop and a line end; strerror's end
    // in neither.
    while (n > 0 && (text[n - 1] == L'\r' || text[n - 1] == L'\n' || text[n - 1] == L' ' || text[n - 1] == L'.')) --n;
    if (n == 0) return "error " + std::to_string(error.code);
    return narrow(text, static_cast<int>(n));
}

}  // namespace datconv
