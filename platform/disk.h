// The file operations that the conversion pass and its record files need,
// said in the program's own terms, with one implementation per platform
// (disk_posix.cpp, disk_win32.cpp) chosen by the build.
//
// Nothing here ends the program: every call returns what went wrong as a
// DiskCause (the program's own classification, which the one message table
// turns into the report's message) together with the platform's own code for
// the system's error text. No call retries an interrupted call: it comes back
// as DiskCause::interrupted for the caller to repeat, and reads and writes may
// transfer less than asked. (Windows waits a few seconds for a file that
// another program holds when creating, renaming or deleting it.)
//
// The program makes one SystemDisk and passes it to what needs it; a test
// passes its own Disk instead (one that fails a chosen call, say).
//
// Names are UTF-8 paths, relative to the current directory or absolute.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace datconv {

// Why an operation failed. Each platform maps its own codes to these (see
// causeOf); the report's message comes from the cause alone, except where
// the table says otherwise (disk_messages.h).
enum class DiskCause : std::uint8_t {
    none,  // success
    interrupted,  // a signal arrived first; the call may simply be repeated
    fileNotFound,  // the name does not exist
    pathNotFound,  // a directory on the way does not exist, or the name is unusable
    alreadyExists,  // the name exists although it should not
    accessDenied,  // refused: a read-only file, no permission, a directory, a link not to follow
    sharingViolation,  // someone else holds the file or its lock
    writeProtected,  // the disk or file system takes no writes
    tooManyFiles,  // no free handle, or no room for one more name in the directory
    diskFull,  // no room for the data
    acrossDisks,  // a rename from one disk to another
    notReady,  // no medium in the drive
    noDevice,  // the device or unit does not exist
    badMedium,  // the medium is not recognised or cannot be read
    deviceFault,  // the device failed to write
    ioError,  // any other device error
    unsupported,  // the file system cannot do this (lock a directory, say)
    other,  // a condition no row above names
};

// What was being done; the same platform code can mean different things in
// different operations (a missing name to open is a missing directory, since
// open creates missing files; a missing name to delete is itself missing).
enum class DiskOp : std::uint8_t {
    create,
    open,
    read,
    write,
    sync,
    close,
    remove,
    rename,
    permissions,
    owner,
    status,
    lock,
    find,
    enter
};

struct DiskError {
    DiskCause cause = DiskCause::none;
    long code = 0;  // errno or Win32 error code; 0 when the system gave none
    explicit operator bool() const { return cause != DiskCause::none; }
    bool operator==(const DiskError&) const = default;
};

template <class T>
struct DiskResult {
    T value{};
    DiskError error{};
    bool ok() const { return !error; }
};

// Repeats call (a Disk call returning DiskError or DiskResult) while it comes
// back interrupted, and returns the first other result.
template <class Call>
auto retryInterrupted(Call call) {
    for (;;) {
        auto r = call();
        if constexpr (requires { r.error; }) {
            if (r.error.cause != DiskCause::interrupted) return r;
        } else {
            if (r.cause != DiskCause::interrupted) return r;
        }
    }
}

// An open file. The value is the platform's own handle (a descriptor, a
// HANDLE), opaque to everything outside the platform files.
struct FileHandle {
    std::intptr_t value = -1;
    bool valid() const { return value != -1; }
    bool operator==(const FileHandle&) const = default;
};

// Which file a name or handle denotes: equal identities are the same file.
struct FileIdentity {
    std::uint64_t volume = 0;  // device, volume serial number
    std::uint64_t index = 0;  // inode, file index
    bool operator==(const FileIdentity&) const = default;
};

// What a replacement file takes over from the file it replaces. POSIX: the
// mode bits, owner and group; Windows: the read-only, hidden and system
// attributes (Windows has no owner to keep here).
struct Permissions {
    std::uint32_t bits = 0;
    std::uint32_t owner = 0;
    std::uint32_t group = 0;
    bool operator==(const Permissions&) const = default;
};

struct FileStatus {
    enum Kind : std::uint8_t { absent, file, other };  // other: a directory, link, device...
    Kind kind = absent;
    FileIdentity identity;
    // A regular file that refuses writes as DOS did: no write permission bit
    // at all (POSIX), the read-only attribute (Windows).
    bool readOnly = false;
    Permissions permissions;
    std::int64_t size = 0;  // bytes
    // When the contents last changed, and when the contents or the status
    // did (a write, a truncation, a change of mode or of links), in the
    // system's own ticks at its full resolution: only ever compared.
    std::int64_t modified = 0;
    std::int64_t changed = 0;

    // The same file, as nobody has changed it since: identity, size and both
    // times equal (the permissions and the rest follow from the times).
    bool sameState(const FileStatus& other) const {
        return kind == other.kind && identity == other.identity && size == other.size && modified == other.modified &&
               changed == other.changed;
    }
};

struct OpenedFile {
    FileHandle handle;
    bool created = false;  // the name did not exist and this open made it
    bool readOnly = false;  // opened for reading only; writes would fail with writeRefusal
    DiskError writeRefusal;
    FileStatus status;  // of the file opened, as the open found it
};

enum class Follow { links, noLinks };

// Why a forecast (see Disk) may be wrong, or why there is none.
enum class Doubt : std::uint8_t {
    none,  // the system answers as the forecast says
    cannotTell,  // this platform or file system gives no way to know: no forecast
    networkFileSystem,  // a server (NFS, SMB) or a FUSE program decides, by rules of its own
    accessControlList,  // an access control list may allow or refuse more than the mode bits say
};

// How the system would answer a change, told by looking only: the error the
// change would fail with, its code being the one the change itself would
// get (so that its report reads the same); none when it would succeed.
struct Forecast {
    DiskError refusal;
    Doubt doubt = Doubt::none;
};

class Disk {
public:
    virtual ~Disk() = default;

    // A new, empty regular file for the run's output, open for reading and
    // writing, that only its owner may read and write. Whatever had the name
    // before (a file, a read-only file, a symbolic link) is removed first,
    // never followed; a name made again between the removal and the creation
    // (another program racing the run) is refused as alreadyExists.
    virtual DiskResult<FileHandle> createWorkFile(const std::string& name) = 0;

    // Opens an existing regular file for reading and writing, or creates it
    // empty when missing. A read-only file (see FileStatus::readOnly) or one
    // on a write-protected disk is opened for reading only and says so. With
    // Follow::noLinks a symbolic link is refused (accessDenied), never
    // followed; anything but a regular file is refused the same way.
    virtual DiskResult<OpenedFile> openRecordFile(const std::string& name, Follow follow) = 0;
    // Opens an existing file (through links) for reading only; nothing is
    // created or changed.
    virtual DiskResult<FileHandle> openToRead(const std::string& name) = 0;

    // One transfer at a byte offset: the count done, which may be less than
    // asked (0 from readAt: the end of the file).
    virtual DiskResult<std::size_t> readAt(FileHandle file, void* buffer, std::size_t count, std::int64_t offset) = 0;
    virtual DiskResult<std::size_t> writeAt(FileHandle file, const void* buffer, std::size_t count,
                                            std::int64_t offset) = 0;
    virtual DiskResult<std::int64_t> length(FileHandle file) = 0;
    // Disk space for the file to grow to length bytes, reserved now in one
    // piece; the file's length and contents do not change. diskFull: the
    // file will not fit; any other failure only means that no space was
    // reserved (a file system that cannot).
    virtual DiskError reserve(FileHandle file, std::int64_t length) = 0;
    // Makes what was written durable.
    virtual DiskError sync(FileHandle file) = 0;
    // The handle is gone afterwards, even when a failure is reported.
    virtual DiskError close(FileHandle file) = 0;
    virtual DiskResult<FileStatus> status(FileHandle file) = 0;
    // Gives file the owner and group of keep, asking the system only for
    // what differs (an ordinary user may not give a file away, but may keep
    // it). Nothing to do where files have no owner to keep (Windows), or
    // where the file system keeps none or cannot store this one (FAT, exFAT)
    // although the system would allow the change.
    virtual DiskError keepOwner(FileHandle file, const Permissions& keep) = 0;
    // Gives file the permission bits (POSIX) or attributes (Windows) of keep;
    // nothing to do where the file system keeps no such bits or cannot store
    // these.
    virtual DiskError keepPermissions(FileHandle file, const Permissions& keep) = 0;

    // Deletes a name; a read-only file is refused (accessDenied), a symbolic
    // link is deleted itself. The name is looked at first for that; a look
    // that fails but for a missing name is the failure.
    virtual DiskError remove(const std::string& name) = 0;
    // Gives from the name to in one atomic step, replacing the file that had
    // it; a read-only file there is refused (accessDenied). To is looked at
    // first for that; a look that fails but for a missing name is the
    // failure. A missing from is fileNotFound, a missing
    // directory of to pathNotFound.
    virtual DiskError replace(const std::string& from, const std::string& to) = 0;
    // Makes the names in directory durable (renames, deletions); nothing to do
    // where the platform makes them durable by itself or the file system
    // cannot sync a directory.
    virtual DiskError syncDirectory(const std::string& directory) = 0;
    // Takes the run's lock on directory: held while the handle is open, and
    // dropped by the system however the process ends, so there is never a
    // stale lock; close gives it back. Another run's lock: sharingViolation.
    // A file system that cannot lock, or a directory that may be entered but
    // not opened: unsupported.
    virtual DiskResult<FileHandle> lockDirectory(const std::string& directory) = 0;
    // Makes directory the current one.
    virtual DiskError enterDirectory(const std::string& directory) = 0;

    // The name, never following a link: absent, a regular file, or other.
    // Only a missing name is absent; every other failure is reported.
    virtual DiskResult<FileStatus> status(const std::string& name) = 0;
    // The file name leads to, through links. A missing name or link target
    // is a failure (fileNotFound), not absence.
    virtual DiskResult<FileStatus> statusFollowing(const std::string& name) = 0;
    // For each of names, in their order, every entry of directory whose name
    // equals it but for ASCII letter case, spelt as on disk; empty when there
    // is none. One listing answers them all. A directory removed while it is
    // the current one is pathNotFound, not empty.
    virtual DiskResult<std::vector<std::vector<std::string>>> findNames(const std::string& directory,
                                                                        const std::vector<std::string>& names) = 0;

    // The system's own text for the error (strerror, FormatMessage), UTF-8;
    // empty when the error carries no system code.
    virtual std::string errorText(const DiskError& error) = 0;

    // Forecasts of the run's first changes, each made without creating,
    // opening for writing or changing anything.
    // lockDirectory(directory): the platform's lock asking for more than
    // reading (the right to add files, on Windows).
    virtual Forecast forecastLock(const std::string& directory) = 0;
    // createWorkFile(name) in the current directory: a file system mounted
    // read-only, a directory the effective user may not change.
    virtual Forecast forecastCreate(const std::string& name) = 0;
    // The open of openRecordFile(name) for writing refused for a reason it
    // does not answer by opening for reading only (an immutable or
    // append-only file), or its open for reading refused as well.
    virtual Forecast forecastOpenForWriting(const std::string& name) = 0;
    // keepOwner(keep) on the file createWorkFile(name) has just made.
    virtual Forecast forecastKeepOwner(const std::string& name, const Permissions& keep) = 0;
    // reserve(length) on the file createWorkFile(name) makes, after the
    // removal of whatever had the name has given its space back.
    virtual Forecast forecastReserve(const std::string& name, std::int64_t length) = 0;
};

// The platform's own file system.
class SystemDisk final : public Disk {
public:
    DiskResult<FileHandle> createWorkFile(const std::string& name) override;
    DiskResult<OpenedFile> openRecordFile(const std::string& name, Follow follow) override;
    DiskResult<FileHandle> openToRead(const std::string& name) override;
    DiskResult<std::size_t> readAt(FileHandle file, void* buffer, std::size_t count, std::int64_t offset) override;
    DiskResult<std::size_t> writeAt(FileHandle file, const void* buffer, std::size_t count,
                                    std::int64_t offset) override;
    DiskResult<std::int64_t> length(FileHandle file) override;
    DiskError reserve(FileHandle file, std::int64_t length) override;
    DiskError sync(FileHandle file) override;
    DiskError close(FileHandle file) override;
    DiskResult<FileStatus> status(FileHandle file) override;
    DiskError keepOwner(FileHandle file, const Permissions& keep) override;
    DiskError keepPermissions(FileHandle file, const Permissions& keep) override;
    DiskError remove(const std::string& name) override;
    DiskError replace(const std::string& from, const std::string& to) override;
    DiskError syncDirectory(const std::string& directory) override;
    DiskResult<FileHandle> lockDirectory(const std::string& directory) override;
    DiskError enterDirectory(const std::string& directory) override;
    DiskResult<FileStatus> status(const std::string& name) override;
    DiskResult<FileStatus> statusFollowing(const std::string& name) override;
    DiskResult<std::vector<std::vector<std::string>>> findNames(const std::string& directory,
                                                                const std::vector<std::string>& names) override;
    std::string errorText(const DiskError& error) override;
    Forecast forecastLock(const std::string& directory) override;
    Forecast forecastCreate(const std::string& name) override;
    Forecast forecastOpenForWriting(const std::string& name) override;
    Forecast forecastKeepOwner(const std::string& name, const Permissions& keep) override;
    Forecast forecastReserve(const std::string& name, std::int64_t length) override;
};

// This platform's table from its own error code (errno, Win32 error) in op to
// a cause.
DiskCause causeOf(DiskOp op, long code);

}  // namespace datconv
