#include <windows.h>

#include <algorithm>
#include <climits>
#include <vector>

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

// Another program that has a file open for a moment (a virus scanner, an
// indexer, a backup) refuses a create, rename or delete of it with a
// sharing violation or access denied, as it does to every program: repeated
// with a growing pause, the call gets through once it lets go, as installers
// and editors do it. About three and a half seconds in all.
constexpr DWORD kBusyPausesMs[] = {25, 50, 100, 200, 400, 700, 1000, 1000};

bool mayBeBusy(DWORD code) {
    return code == ERROR_SHARING_VIOLATION || code == ERROR_ACCESS_DENIED || code == ERROR_LOCK_VIOLATION;
}

// Repeats attempt (returning ERROR_SUCCESS or a Win32 error) while the file
// seems busy, and returns the last result.
template <class Attempt>
DWORD retryWhileBusy(Attempt attempt) {
    DWORD err = attempt();
    for (DWORD pause : kBusyPausesMs) {
        if (!mayBeBusy(err)) break;
        ::Sleep(pause);
        err = attempt();
    }
    return err;
}

DWORD succeeded(BOOL ok) { return ok ? ERROR_SUCCESS : ::GetLastError(); }

// The directories this process holds the run's lock on. The lock lets no
// other handle write to the directory, so a flush of one goes through the
// lock's own handle.
struct HeldLock {
    FileIdentity identity;
    HANDLE handle;
};
std::vector<HeldLock> gLocks;

// The headers name it only for a newer Windows than the one the program
// is built for; older ones refuse it, and the plain deletion follows.
constexpr auto kFileDispositionInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);

// Deletes a name (a link itself, never its target). A file that another
// program holds with delete sharing keeps its name until that program lets
// go, unless the file system takes POSIX semantics (NTFS since Windows 10
// 1709): then the name goes at once.
DWORD deleteName(const std::wstring& name) {
    HANDLE h =
        ::CreateFileW(name.c_str(), DELETE, kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return ::GetLastError();
    FILE_DISPOSITION_INFO_EX posix{FILE_DISPOSITION_FLAG_DELETE | FILE_DISPOSITION_FLAG_POSIX_SEMANTICS};
    DWORD err = succeeded(::SetFileInformationByHandle(h, kFileDispositionInfoEx, &posix, sizeof posix));
    if (err != ERROR_SUCCESS) {
        FILE_DISPOSITION_INFO plain{TRUE};
        err = succeeded(::SetFileInformationByHandle(h, FileDispositionInfo, &plain, sizeof plain));
    }
    ::CloseHandle(h);
    return err;
}

// Access denied after every retry may be another program's hold (Windows
// refuses to replace or delete a file open without delete sharing that
// way): an open for deletion then fails as a sharing violation, the cause
// the report should give.
DWORD heldElsewhere(DWORD err, const std::wstring& name) {
    if (err != ERROR_ACCESS_DENIED) return err;
    HANDLE h =
        ::CreateFileW(name.c_str(), DELETE, kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
        ::CloseHandle(h);
        return err;
    }
    return ::GetLastError() == ERROR_SHARING_VIOLATION ? static_cast<DWORD>(ERROR_SHARING_VIOLATION) : err;
}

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

// The attributes of a name about to be deleted or replaced. Only a missing
// name lets the operation go on to report it; any other failure to look is
// the failure, since the operation would otherwise act blind.
DiskResult<DWORD> attributesBeforeChange(const std::wstring& name) {
    const DWORD attributes = ::GetFileAttributesW(name.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) return {attributes, {}};
    const DWORD err = ::GetLastError();
    if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND || err == ERROR_SHARING_VIOLATION)
        return {attributes, {}};
    return {attributes, errorOf(DiskOp::status, err)};
}

bool isDirectory(DWORD attributes) {
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
           !(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

DiskResult<FileStatus> statusOfHandle(HANDLE h);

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
    // Each code's number beside it, to check against the DOS error list.
    // clang-format off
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
    // clang-format on
}

DiskResult<FileHandle> SystemDisk::createWorkFile(const std::string& name) {
    std::wstring w;
    if (!widen(name, w)) return {{}, kBadName};
    // A work file left read-only (a run that failed after giving it the old
    // file's attributes) is still ours to replace, as on POSIX where unlink
    // ignores the file's own mode.
    const DWORD attributes = ::GetFileAttributesW(w.c_str());
    if (isDirectory(attributes)) return {{}, {DiskCause::accessDenied, ERROR_ACCESS_DENIED}};
    if (attributes != INVALID_FILE_ATTRIBUTES && isPlainFile(attributes) && (attributes & FILE_ATTRIBUTE_READONLY))
        ::SetFileAttributesW(w.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
    DWORD err = retryWhileBusy([&] { return deleteName(w); });
    const bool deleted = err == ERROR_SUCCESS;
    if (!deleted && err != ERROR_FILE_NOT_FOUND) return {{}, errorOf(DiskOp::create, heldElsewhere(err, w))};
    HANDLE h = INVALID_HANDLE_VALUE;
    err = retryWhileBusy([&] {
        h = ::CreateFileW(w.c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr, CREATE_NEW,
                          FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h != INVALID_HANDLE_VALUE) return static_cast<DWORD>(ERROR_SUCCESS);
        const DWORD code = ::GetLastError();
        // The name just deleted is still there while another program holds
        // the file (see deleteName): busy, not someone else's new file.
        return deleted && code == ERROR_FILE_EXISTS ? static_cast<DWORD>(ERROR_SHARING_VIOLATION) : code;
    });
    if (h == INVALID_HANDLE_VALUE) return {{}, errorOf(DiskOp::create, heldElsewhere(err, w))};
    return {fileOf(h), {}};
}

DiskResult<OpenedFile> SystemDisk::openRecordFile(const std::string& name, Follow follow) {
    std::wstring w;
    if (!widen(name, w)) return {{}, kBadName};
    const DWORD flags = FILE_ATTRIBUTE_NORMAL | (follow == Follow::noLinks ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
    OpenedFile opened;
    HANDLE h =
        ::CreateFileW(w.c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING, flags, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        DWORD err = ::GetLastError();
        if (err == ERROR_FILE_NOT_FOUND) {
            h = ::CreateFileW(w.c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr, CREATE_NEW, flags, nullptr);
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
    // The status as the check before the rename will see it: with the
    // times, which only the basic information has.
    const auto status = statusOfHandle(h);
    if (!status.ok()) {
        ::CloseHandle(h);
        return {{}, status.error};
    }
    opened.handle = fileOf(h);
    opened.status = status.value;
    return {opened, {}};
}

DiskResult<FileHandle> SystemDisk::openToRead(const std::string& name) {
    std::wstring w;
    if (!widen(name, w)) return {{}, kBadName};
    HANDLE h =
        ::CreateFileW(w.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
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
    const HANDLE h = handleOf(file);
    if (!::FlushFileBuffers(h)) return lastError(DiskOp::sync);
    // Windows may move a file's last-write time once more when the handle
    // that wrote it is closed; the time is what tells this run's data.tmp
    // from another computer's, so it is fixed here, as the handle sees it
    // now. Set explicitly, it is no longer moved for this handle. Only a
    // safeguard: a file system that refuses it keeps its own time.
    FILETIME written{};
    if (::GetFileTime(h, nullptr, nullptr, &written)) (void)::SetFileTime(h, nullptr, nullptr, &written);
    return {};
}

DiskError SystemDisk::close(FileHandle file) {
    std::erase_if(gLocks, [&](const HeldLock& lock) { return lock.handle == handleOf(file); });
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
    // A read-only file is refused at once, as DOS did, and so is a
    // directory; waiting would not change either.
    const auto look = attributesBeforeChange(w);
    if (!look.ok()) return look.error;
    const DWORD attributes = look.value;
    if (isDirectory(attributes) ||
        (attributes != INVALID_FILE_ATTRIBUTES && isPlainFile(attributes) && (attributes & FILE_ATTRIBUTE_READONLY)))
        return {DiskCause::accessDenied, ERROR_ACCESS_DENIED};
    if (DWORD err = retryWhileBusy([&] { return deleteName(w); }))
        return errorOf(DiskOp::remove, heldElsewhere(err, w));
    return {};
}

DiskError SystemDisk::replace(const std::string& from, const std::string& to) {
    std::wstring wFrom, wTo;
    if (!widen(from, wFrom) || !widen(to, wTo)) return kBadName;
    // Windows refuses to replace a read-only file by itself; Wine does not.
    const auto look = attributesBeforeChange(wTo);
    if (!look.ok()) return look.error;
    const DWORD attributes = look.value;
    if (attributes != INVALID_FILE_ATTRIBUTES && isPlainFile(attributes) && (attributes & FILE_ATTRIBUTE_READONLY)) {
        // A missing from is still the first thing wrong.
        if (::GetFileAttributesW(wFrom.c_str()) == INVALID_FILE_ATTRIBUTES) return lastError(DiskOp::rename);
        return {DiskCause::accessDenied, ERROR_ACCESS_DENIED};
    }
    // A rename within one volume is one journaled change of the file
    // system: after a power cut the name shows the old file or the new one.
    // It is not durable when the call returns (MOVEFILE_WRITE_THROUGH only
    // waits for a move done as a copy and a delete, which a rename on one
    // disk never is); syncDirectory makes it so.
    const DWORD err =
        retryWhileBusy([&] { return succeeded(::MoveFileExW(wFrom.c_str(), wTo.c_str(), MOVEFILE_REPLACE_EXISTING)); });
    if (err != ERROR_SUCCESS) return errorOf(DiskOp::rename, heldElsewhere(err, wTo));
    return {};
}

namespace {

bool identityOf(HANDLE h, FileIdentity& identity) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(h, &info)) return false;
    identity = statusOf(info).identity;
    return true;
}

// ERROR_INVALID_FUNCTION, ERROR_NOT_SUPPORTED: a file system that flushes
// no directory. ERROR_ACCESS_DENIED: one that refuses a handle to flush it
// with (or a directory we may not write to, where nothing was renamed).
bool cannotFlushDirectory(DWORD code) {
    return code == ERROR_INVALID_FUNCTION || code == ERROR_NOT_SUPPORTED || code == ERROR_ACCESS_DENIED ||
           code == ERROR_INVALID_PARAMETER;
}

}  // namespace

// Windows has no call named for it, but FlushFileBuffers on a directory
// opened with the right to add files writes out the directory's pending
// changes (names made, renamed, deleted) and then the device's cache (NTFS,
// ReFS). Where the file system refuses a directory flush, its names are as
// durable as it makes them by itself; nothing more can be done.
DiskError SystemDisk::syncDirectory(const std::string& directory) {
    std::wstring w;
    if (!widen(directory, w)) return kBadName;
    HANDLE probe = ::CreateFileW(w.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (probe == INVALID_HANDLE_VALUE) return lastError(DiskOp::sync);
    FileIdentity identity;
    const bool known = identityOf(probe, identity);
    ::CloseHandle(probe);
    HANDLE flushed = nullptr;
    for (const HeldLock& lock : gLocks)
        if (known && lock.identity == identity) flushed = lock.handle;
    HANDLE own = nullptr;
    if (!flushed) {
        own = ::CreateFileW(w.c_str(), FILE_ADD_FILE, kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                            nullptr);
        if (own == INVALID_HANDLE_VALUE) {
            const DWORD err = ::GetLastError();
            return cannotFlushDirectory(err) ? DiskError{} : errorOf(DiskOp::sync, err);
        }
        flushed = own;
    }
    const DWORD err = succeeded(::FlushFileBuffers(flushed));
    if (own) ::CloseHandle(own);
    if (err != ERROR_SUCCESS && !cannotFlushDirectory(err)) return errorOf(DiskOp::sync, err);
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
    FileIdentity identity;
    if (identityOf(h, identity)) gLocks.push_back({identity, h});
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

DiskResult<FileStatus> SystemDisk::status(const std::string& name) { return statusByName(name, Follow::noLinks, true); }

DiskResult<FileStatus> SystemDisk::statusFollowing(const std::string& name) {
    return statusByName(name, Follow::links, false);
}

DiskResult<std::vector<std::vector<std::string>>> SystemDisk::findNames(const std::string& directory,
                                                                        const std::vector<std::string>& names) {
    std::string pattern = directory;
    if (!pattern.empty() && pattern.back() != '\\' && pattern.back() != '/') pattern += '\\';
    pattern += '*';
    std::wstring w;
    if (!widen(pattern, w)) return {{}, kBadName};
    // Every entry, compared here: a search for the name itself returns only
    // one spelling from a case-sensitive directory (NTFS with per-directory
    // case sensitivity, a WSL or Wine folder) that may hold several. The
    // full names only, so that short 8.3 names never match.
    WIN32_FIND_DATAW entry{};
    HANDLE find = ::FindFirstFileExW(w.c_str(), FindExInfoBasic, &entry, FindExSearchNameMatch, nullptr,
                                     FIND_FIRST_EX_LARGE_FETCH);
    std::vector<std::vector<std::string>> found(names.size());
    if (find == INVALID_HANDLE_VALUE) {
        DWORD err = ::GetLastError();
        if (err == ERROR_FILE_NOT_FOUND) return {found, {}};
        return {{}, errorOf(DiskOp::find, err)};
    }
    do {
        std::string spelling = narrow(entry.cFileName, static_cast<int>(::wcslen(entry.cFileName)));
        for (std::size_t i = 0; i < names.size(); ++i)
            if (equalIgnoringCase(spelling, names[i])) found[i].push_back(spelling);
    } while (::FindNextFileW(find, &entry));
    DWORD err = ::GetLastError();
    ::FindClose(find);
    if (err != ERROR_NO_MORE_FILES) return {{}, errorOf(DiskOp::find, err)};
    return {found, {}};
}

std::string SystemDisk::errorText(const DiskError& error) {
    if (error.code == 0) return {};
    // The system's own text ("being used by another process") does not say
    // what the user can do about it.
    if (error.code == ERROR_SHARING_VIOLATION || error.code == ERROR_LOCK_VIOLATION)
        return "another program has the file open and does not let go of it (close that program, or wait for it "
               "to finish, then run datconv again)";
    wchar_t text[512];
    DWORD n = ::FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                               static_cast<DWORD>(error.code), 0, text, sizeof text / sizeof text[0], nullptr);
    // The system's texts end in a full stop and a line end; strerror's end
    // in neither.
    while (n > 0 && (text[n - 1] == L'\r' || text[n - 1] == L'\n' || text[n - 1] == L' ' || text[n - 1] == L'.')) --n;
    if (n == 0) return "error " + std::to_string(error.code);
    return narrow(text, static_cast<int>(n));
}

namespace {

// The flags of the volume holding the current directory; false when they
// cannot be told.
bool volumeFlags(DWORD& flags) {
    wchar_t root[MAX_PATH + 1];
    if (!::GetVolumePathNameW(L".", root, MAX_PATH + 1)) return false;
    return ::GetVolumeInformationW(root, nullptr, 0, nullptr, nullptr, &flags, nullptr, 0) != 0;
}

}  // namespace

// Opening the directory for the right to add files is refused on a
// read-only volume before anything else is; what its access control lists
// allow only the open itself tells.
Forecast SystemDisk::forecastLock(const std::string&) {
    DWORD flags = 0;
    if (!volumeFlags(flags)) return {{}, Doubt::cannotTell};
    if (flags & FILE_READ_ONLY_VOLUME) return {errorOf(DiskOp::lock, ERROR_WRITE_PROTECT), Doubt::none};
    return {{}, Doubt::cannotTell};
}

Forecast SystemDisk::forecastCreate(const std::string&) { return {{}, Doubt::cannotTell}; }

Forecast SystemDisk::forecastOpenForWriting(const std::string&) { return {{}, Doubt::cannotTell}; }

// Windows has no owner to keep (see keepOwner).
Forecast SystemDisk::forecastKeepOwner(const std::string&, const Permissions&) { return {}; }

// The space this user may still fill (quotas counted), against the whole
// length: reserve takes no space here yet, so a run short of it finds out
// at the write that meets the end.
Forecast SystemDisk::forecastReserve(const std::string& name, std::int64_t length) {
    ULARGE_INTEGER available{};
    if (length <= 0 || !::GetDiskFreeSpaceExW(L".", &available, nullptr, nullptr)) return {{}, Doubt::cannotTell};
    auto free = static_cast<std::int64_t>(std::min<ULONGLONG>(available.QuadPart, INT64_MAX));
    // The work file left by an earlier run is deleted first, its space
    // given back.
    std::wstring w;
    WIN32_FILE_ATTRIBUTE_DATA old{};
    if (widen(name, w) && ::GetFileAttributesExW(w.c_str(), GetFileExInfoStandard, &old) &&
        isPlainFile(old.dwFileAttributes))
        free += static_cast<std::int64_t>((static_cast<std::uint64_t>(old.nFileSizeHigh) << 32) | old.nFileSizeLow);
    if (length > free) return {errorOf(DiskOp::write, ERROR_DISK_FULL), Doubt::none};
    return {};
}

}  // namespace datconv
