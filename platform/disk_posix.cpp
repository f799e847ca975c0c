#include <dirent.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/vfs.h>
#include <sys/xattr.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/ascii_case.h"
#include "platform/disk.h"

namespace datconv {
namespace {

int fdOf(FileHandle file) { return static_cast<int>(file.value); }
FileHandle handleOf(int fd) { return FileHandle{fd}; }

DiskError errorOf(DiskOp op, int err) { return {causeOf(op, err), err}; }
DiskError lastError(DiskOp op) { return errorOf(op, errno); }

bool refusesWrites(mode_t mode) { return S_ISREG(mode) && (mode & 0222) == 0; }

FileStatus statusOf(const struct stat& st) {
    FileStatus s;
    s.kind = S_ISREG(st.st_mode) ? FileStatus::file : FileStatus::other;
    s.identity = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
    s.readOnly = refusesWrites(st.st_mode);
    s.permissions = {static_cast<std::uint32_t>(st.st_mode & 07777), static_cast<std::uint32_t>(st.st_uid),
                     static_cast<std::uint32_t>(st.st_gid)};
    s.size = static_cast<std::int64_t>(st.st_size);
    s.modified = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    s.changed = static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec;
    return s;
}

// Whether the process holds capability (CAP_CHOWN...) in its effective set:
// the kernel then never refuses the change it grants.
bool holds(int capability) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
    if (::syscall(SYS_capget, &header, data) != 0) return false;
    return (data[capability / 32].effective >> (capability % 32)) & 1U;
}

// A file system that keeps no owners or modes (FAT or exFAT through FUSE,
// say) answers that it cannot (ENOSYS, EOPNOTSUPP), or refuses with EPERM
// what it cannot store although the kernel would allow it (allowed): then
// there is nothing to keep, and the run goes on.
bool keepsNothing(int err, bool allowed) { return err == ENOSYS || err == EOPNOTSUPP || (err == EPERM && allowed); }

// Removing or replacing a name is looked at first; only its absence may be
// left to the call itself to report.
bool absentOrUnreachable(int err) { return err == ENOENT || err == ENOTDIR; }

// The descriptor of the run's lock on ".", while it is held and "." is still
// the directory it was taken on: a sync or a listing of "." goes through it
// rather than opening the directory once more. -1: none.
int gCurrentDirectoryLock = -1;
// Whether a listing has read through that descriptor since the lock was
// taken, so that the next one must go back to the first entry.
bool gCurrentDirectoryLockRead = false;

}  // namespace

DiskCause causeOf(DiskOp op, long code) {
    const bool writesData = op == DiskOp::write || op == DiskOp::sync || op == DiskOp::close;
    switch (code) {
    case 0: return DiskCause::none;
    case EINTR: return DiskCause::interrupted;
    case ENOENT:
        // Open creates a missing file, so what is missing is a directory; so
        // it is for the directory of a lock, sync or listing.
        return op == DiskOp::remove || op == DiskOp::rename || op == DiskOp::status ? DiskCause::fileNotFound
                                                                                    : DiskCause::pathNotFound;
    case ENOTDIR: return op == DiskOp::remove ? DiskCause::fileNotFound : DiskCause::pathNotFound;
    case ENAMETOOLONG: return DiskCause::pathNotFound;
    case ENOSPC:
    case EDQUOT:
        // No room for data, or no room for one more name in the directory.
        return writesData ? DiskCause::diskFull : DiskCause::tooManyFiles;
    case EIO: return writesData ? DiskCause::deviceFault : DiskCause::ioError;
    case EACCES:
    case EPERM:
    case EISDIR:
    case ELOOP: return DiskCause::accessDenied;
    case EROFS: return DiskCause::writeProtected;
    case ETXTBSY:
    case EBUSY:
    case EAGAIN: return DiskCause::sharingViolation;
    case EEXIST:
    case ENOTEMPTY: return DiskCause::alreadyExists;
    case EXDEV: return DiskCause::acrossDisks;
    case EMFILE:
    case ENFILE: return DiskCause::tooManyFiles;
    case EFBIG: return DiskCause::diskFull;
    case ENOMEDIUM: return DiskCause::notReady;
    case ENXIO:
    case ENODEV: return DiskCause::noDevice;
    case EMEDIUMTYPE: return DiskCause::badMedium;
    case EINVAL:
    case ENOLCK:
    case EOPNOTSUPP: return op == DiskOp::lock || op == DiskOp::sync ? DiskCause::unsupported : DiskCause::other;
    default: return DiskCause::other;
    }
}

DiskResult<FileHandle> SystemDisk::createWorkFile(const std::string& name) {
    // O_EXCL with O_NOFOLLOW never creates through a link, so the name is
    // removed only when something has it (usually nothing does), and unlink
    // never follows a link either. A name made again in between is refused
    // by the second open.
    auto create = [&] { return ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600); };
    int fd = create();
    if (fd < 0 && errno == EEXIST) {
        if (::unlink(name.c_str()) != 0 && errno != ENOENT) return {{}, lastError(DiskOp::create)};
        fd = create();
    }
    if (fd < 0) return {{}, lastError(DiskOp::create)};
    return {handleOf(fd), {}};
}

DiskResult<OpenedFile> SystemDisk::openRecordFile(const std::string& name, Follow follow) {
    // O_NONBLOCK: a FIFO of that name must not hang the open; it is refused
    // below like anything else that is not a regular file.
    const int flags = O_CLOEXEC | O_NONBLOCK | (follow == Follow::noLinks ? O_NOFOLLOW : 0);
    OpenedFile opened;
    int fd = ::open(name.c_str(), O_RDWR | flags);
    if (fd < 0 && errno == ENOENT) {
        // O_EXCL never creates through a dangling symbolic link: the name
        // exists then, as nothing we may open.
        fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | flags, 0666);
        if (fd < 0 && errno == EEXIST) return {{}, {DiskCause::fileNotFound, ENOENT}};
        opened.created = fd >= 0;
    } else if (fd < 0 && (errno == EACCES || errno == EROFS)) {
        opened.readOnly = true;
        opened.writeRefusal = lastError(DiskOp::write);
        fd = ::open(name.c_str(), O_RDONLY | flags);
    }
    if (fd < 0) return {{}, lastError(DiskOp::open)};
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        DiskError e = lastError(DiskOp::status);
        ::close(fd);
        return {{}, e};
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return {{}, {DiskCause::accessDenied, 0}};
    }
    // Root may open a file that has no write bit at all for writing; DOS
    // would not have, so it is opened again for reading only, and must still
    // be the same file.
    if (refusesWrites(st.st_mode) && !opened.readOnly) {
        opened.readOnly = true;
        opened.writeRefusal = {DiskCause::accessDenied, EACCES};
        int readFd = ::open(name.c_str(), O_RDONLY | flags);
        DiskError e = readFd < 0 ? lastError(DiskOp::open) : DiskError{};
        struct stat again {};
        if (!e && (::fstat(readFd, &again) != 0 || again.st_dev != st.st_dev || again.st_ino != st.st_ino))
            e = {DiskCause::other, 0};
        ::close(fd);
        fd = readFd;
        if (e) {
            if (fd >= 0) ::close(fd);
            return {{}, e};
        }
    }
    // O_NONBLOCK changes nothing for a regular file once it is open, so it
    // stays set.
    opened.handle = handleOf(fd);
    opened.status = statusOf(st);
    return {opened, {}};
}

DiskResult<FileHandle> SystemDisk::openToRead(const std::string& name) {
    int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return {{}, lastError(DiskOp::open)};
    return {handleOf(fd), {}};
}

DiskResult<std::size_t> SystemDisk::readAt(FileHandle file, void* buffer, std::size_t count, std::int64_t offset) {
    ssize_t n = ::pread(fdOf(file), buffer, count, static_cast<off_t>(offset));
    if (n < 0) return {0, lastError(DiskOp::read)};
    return {static_cast<std::size_t>(n), {}};
}

DiskResult<std::size_t> SystemDisk::writeAt(FileHandle file, const void* buffer, std::size_t count,
                                            std::int64_t offset) {
    ssize_t n = ::pwrite(fdOf(file), buffer, count, static_cast<off_t>(offset));
    if (n < 0) return {0, lastError(DiskOp::write)};
    return {static_cast<std::size_t>(n), {}};
}

DiskResult<std::int64_t> SystemDisk::length(FileHandle file) {
    struct stat st {};
    if (::fstat(fdOf(file), &st) != 0) return {0, lastError(DiskOp::status)};
    return {static_cast<std::int64_t>(st.st_size), {}};
}

DiskError SystemDisk::reserve(FileHandle file, std::int64_t length) {
#ifdef FALLOC_FL_KEEP_SIZE
    // Allocated beyond the end, so the length still grows only by writes.
    if (::fallocate(fdOf(file), FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(length)) != 0)
        return lastError(DiskOp::write);
#else
    (void)file;
    (void)length;
#endif
    return {};
}

DiskError SystemDisk::sync(FileHandle file) {
    if (::fsync(fdOf(file)) != 0) return lastError(DiskOp::sync);
    return {};
}

DiskError SystemDisk::close(FileHandle file) {
    if (fdOf(file) == gCurrentDirectoryLock) gCurrentDirectoryLock = -1;
    // Linux releases the descriptor even when close is interrupted, so an
    // interrupted close is done, not to be repeated.
    if (::close(fdOf(file)) != 0 && errno != EINTR) return lastError(DiskOp::close);
    return {};
}

DiskResult<FileStatus> SystemDisk::status(FileHandle file) {
    struct stat st {};
    if (::fstat(fdOf(file), &st) != 0) return {{}, lastError(DiskOp::status)};
    return {statusOf(st), {}};
}

DiskError SystemDisk::keepOwner(FileHandle file, const Permissions& keep) {
    struct stat st {};
    if (::fstat(fdOf(file), &st) != 0) return lastError(DiskOp::owner);
    const auto owner = static_cast<uid_t>(keep.owner);
    const auto group = static_cast<gid_t>(keep.group);
    if (st.st_uid == owner && st.st_gid == group) return {};
    // Only what differs is changed: an ordinary user may give a file of
    // their own to one of their groups, but not to another owner.
    if (::fchown(fdOf(file), st.st_uid == owner ? static_cast<uid_t>(-1) : owner,
                 st.st_gid == group ? static_cast<gid_t>(-1) : group) != 0) {
        // With CAP_CHOWN only the file system itself can refuse an owner.
        const int err = errno;
        if (keepsNothing(err, err == EPERM && holds(CAP_CHOWN))) return {};
        return errorOf(DiskOp::owner, err);
    }
    return {};
}

DiskError SystemDisk::keepPermissions(FileHandle file, const Permissions& keep) {
    if (::fchmod(fdOf(file), static_cast<mode_t>(keep.bits & 07777)) == 0) return {};
    // The kernel lets the file's owner, or a holder of CAP_FOWNER, set any
    // mode (it drops a set-group-id bit it will not grant rather than fail).
    const int err = errno;
    struct stat st {};
    const bool allowed =
        err == EPERM && ::fstat(fdOf(file), &st) == 0 && (st.st_uid == ::geteuid() || holds(CAP_FOWNER));
    if (keepsNothing(err, allowed)) return {};
    return errorOf(DiskOp::permissions, err);
}

DiskError SystemDisk::remove(const std::string& name) {
    // DOS refused to delete a read-only file; unlink would not.
    struct stat st {};
    if (::lstat(name.c_str(), &st) == 0) {
        if (refusesWrites(st.st_mode)) return {DiskCause::accessDenied, EACCES};
    } else if (!absentOrUnreachable(errno)) {
        return lastError(DiskOp::status);
    }
    if (::unlink(name.c_str()) != 0) return lastError(DiskOp::remove);
    return {};
}

DiskError SystemDisk::replace(const std::string& from, const std::string& to) {
    struct stat st {};
    if (::lstat(to.c_str(), &st) == 0) {
        if (refusesWrites(st.st_mode)) {
            // DOS refused to replace a read-only file; rename would not. A
            // missing from is still the first thing wrong.
            if (::lstat(from.c_str(), &st) != 0) return lastError(DiskOp::rename);
            return {DiskCause::accessDenied, EACCES};
        }
    } else if (!absentOrUnreachable(errno)) {
        return lastError(DiskOp::status);
    }
    if (::rename(from.c_str(), to.c_str()) == 0) return {};
    int err = errno;
    // ENOENT names either end; from still being there means it was to's
    // directory.
    if ((err == ENOENT || err == ENOTDIR) && ::lstat(from.c_str(), &st) == 0) return {DiskCause::pathNotFound, err};
    return errorOf(DiskOp::rename, err);
}

DiskError SystemDisk::syncDirectory(const std::string& directory) {
    const bool held = directory == "." && gCurrentDirectoryLock >= 0;
    int fd = held ? gCurrentDirectoryLock : ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A directory we may enter but not read cannot be opened to be synced;
    // its entries reach the disk with the file system's next commit.
    if (fd < 0 && errno == EACCES) return {};
    if (fd < 0) return lastError(DiskOp::sync);
    int r = ::fsync(fd);
    int err = errno;
    if (!held) ::close(fd);
    // Some file systems cannot sync a directory; their names are as durable
    // as they get.
    if (r != 0 && err != EINVAL) return errorOf(DiskOp::sync, err);
    return {};
}

DiskResult<FileHandle> SystemDisk::lockDirectory(const std::string& directory) {
    int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A directory that may be entered but not read cannot be opened, so it
    // cannot be locked either.
    if (fd < 0 && errno == EACCES) return {{}, {DiskCause::unsupported, EACCES}};
    if (fd < 0) return {{}, lastError(DiskOp::lock)};
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        int err = errno;
        ::close(fd);
        // NFS emulates flock with byte-range locks, which a descriptor not
        // open for writing (as a directory never is) cannot take.
        if (err == EBADF) return {{}, {DiskCause::unsupported, err}};
        return {{}, errorOf(DiskOp::lock, err)};
    }
    if (directory == ".") {
        gCurrentDirectoryLock = fd;
        gCurrentDirectoryLockRead = false;
    }
    return {handleOf(fd), {}};
}

DiskError SystemDisk::enterDirectory(const std::string& directory) {
    if (::chdir(directory.c_str()) != 0) return lastError(DiskOp::enter);
    // "." is another directory now; the lock stays on the one it was.
    gCurrentDirectoryLock = -1;
    return {};
}

DiskResult<FileStatus> SystemDisk::status(const std::string& name) {
    struct stat st {};
    if (::lstat(name.c_str(), &st) != 0) {
        if (errno == ENOENT) return {FileStatus{}, {}};
        return {{}, lastError(DiskOp::status)};
    }
    return {statusOf(st), {}};
}

DiskResult<FileStatus> SystemDisk::statusFollowing(const std::string& name) {
    struct stat st {};
    if (::stat(name.c_str(), &st) != 0) return {{}, lastError(DiskOp::status)};
    return {statusOf(st), {}};
}

DiskResult<std::vector<std::vector<std::string>>> SystemDisk::findNames(const std::string& directory,
                                                                        const std::vector<std::string>& names) {
    const bool held = directory == "." && gCurrentDirectoryLock >= 0;
    const int fd = held ? gCurrentDirectoryLock : ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return {{}, lastError(DiskOp::find)};
    if (held) {
        if (gCurrentDirectoryLockRead && ::lseek(fd, 0, SEEK_SET) != 0) return {{}, lastError(DiskOp::find)};
        gCurrentDirectoryLockRead = true;
    }
    // The entries are read here rather than through a directory stream:
    // opendir and fdopendir look at the directory once more, and readdir
    // takes the ENOENT that Linux answers for a directory removed while
    // open (the current one, say) for the end of an empty listing. That
    // ENOENT is the pathNotFound a removed directory is.
    std::vector<std::vector<std::string>> found(names.size());
    alignas(struct dirent64) char entries[32768];
    int err = 0;
    for (;;) {
        const ssize_t n = ::getdents64(fd, entries, sizeof entries);
        if (n <= 0) {
            if (n < 0) err = errno;
            break;
        }
        for (ssize_t at = 0; at < n;) {
            const auto* entry = reinterpret_cast<const struct dirent64*>(entries + at);
            for (std::size_t i = 0; i < names.size(); ++i)
                if (equalIgnoringCase(entry->d_name, names[i])) found[i].emplace_back(entry->d_name);
            at += entry->d_reclen;
        }
    }
    if (!held) ::close(fd);
    if (err != 0) return {{}, errorOf(DiskOp::find, err)};
    return {found, {}};
}

std::string SystemDisk::errorText(const DiskError& error) {
    if (error.code == 0) return {};
    return std::strerror(static_cast<int>(error.code));
}

namespace {

// A file system whose answers come from elsewhere: a server, or the
// program behind a FUSE mount.
Doubt doubtOfFileSystem(const char* path) {
#ifdef __linux__
    struct statfs fs {};
    if (::statfs(path, &fs) != 0) return Doubt::none;
    switch (static_cast<std::uint32_t>(fs.f_type)) {
    case 0x6969u:  // NFS
    case 0x517Bu:  // SMB
    case 0xFF534D42u:  // CIFS
    case 0xFE534D42u:  // SMB2
    case 0x65735546u:  // FUSE
        return Doubt::networkFileSystem;
    default: break;
    }
#else
    (void)path;
#endif
    return Doubt::none;
}

bool hasAttribute(const char* path, const char* attribute) {
#ifdef __linux__
    return ::getxattr(path, attribute, nullptr, 0) >= 0 || errno == ERANGE;
#else
    (void)path;
    (void)attribute;
    return false;
#endif
}

// The file system's doubt first: it decides about the lists too.
Doubt doubtOf(const char* path, bool directory) {
    if (Doubt d = doubtOfFileSystem(path); d != Doubt::none) return d;
    if (hasAttribute(path, "system.posix_acl_access") || (directory && hasAttribute(path, "system.posix_acl_default")))
        return Doubt::accessControlList;
    return Doubt::none;
}

Forecast refusedWith(DiskOp op, int err, Doubt doubt) { return {errorOf(op, err), doubt}; }

}  // namespace

// The lock only reads the directory, and a directory that cannot be read
// is converted unlocked.
Forecast SystemDisk::forecastLock(const std::string&) { return {}; }

Forecast SystemDisk::forecastCreate(const std::string& name) {
    const Doubt doubt = doubtOf(".", true);
    struct statvfs vfs {};
    if (::statvfs(".", &vfs) == 0 && (vfs.f_flag & ST_RDONLY)) return refusedWith(DiskOp::create, EROFS, doubt);
    // The effective user's own access, as the create is checked.
    if (::faccessat(AT_FDCWD, ".", W_OK | X_OK, AT_EACCESS) != 0) return refusedWith(DiskOp::create, errno, doubt);
    // A name left by another user in a sticky directory may not be removed.
    struct stat dir {};
    struct stat old {};
    const uid_t me = ::geteuid();
    if (me != 0 && ::stat(".", &dir) == 0 && (dir.st_mode & S_ISVTX) && dir.st_uid != me &&
        ::lstat(name.c_str(), &old) == 0 && old.st_uid != me)
        return refusedWith(DiskOp::create, EPERM, doubt);
    return {{}, doubt};
}

Forecast SystemDisk::forecastOpenForWriting(const std::string& name) {
    const Doubt doubt = doubtOf(name.c_str(), false);
    // Opened for reading only, as the flags can only be read through a
    // descriptor; a file that cannot even be read is refused the same way
    // by the run's second open.
    int fd = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return refusedWith(DiskOp::open, errno, doubt);
    int flags = 0;
#ifdef __linux__
    const bool known = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
#else
    const bool known = false;
#endif
    ::close(fd);
    if (!known) return {{}, doubt};  // a file system without such flags
#ifdef __linux__
    // Immutable refuses any open for writing; append-only one that is not
    // for appending, once the permissions have let it through (otherwise
    // the run opens for reading only).
    if (flags & FS_IMMUTABLE_FL) return refusedWith(DiskOp::open, EPERM, doubt);
    if ((flags & FS_APPEND_FL) && ::faccessat(AT_FDCWD, name.c_str(), W_OK, AT_EACCESS) == 0)
        return refusedWith(DiskOp::open, EPERM, doubt);
#endif
    return {{}, doubt};
}

Forecast SystemDisk::forecastKeepOwner(const std::string&, const Permissions& keep) {
    const Doubt doubt = doubtOfFileSystem(".");
    const uid_t me = ::geteuid();
    if (me == 0) return {{}, doubt};
    if (keep.owner != me) return refusedWith(DiskOp::owner, EPERM, doubt);
    // The new file's group: the directory's where it hands its group down,
    // the effective one otherwise. The owner may give it to any group of
    // their own.
    struct stat dir {};
    const gid_t made = ::stat(".", &dir) == 0 && (dir.st_mode & S_ISGID) ? dir.st_gid : ::getegid();
    if (keep.group == made || keep.group == ::getegid()) return {{}, doubt};
    std::vector<gid_t> groups(static_cast<std::size_t>(std::max(::getgroups(0, nullptr), 0)));
    const int n = ::getgroups(static_cast<int>(groups.size()), groups.data());
    for (int i = 0; i < n; ++i)
        if (groups[static_cast<std::size_t>(i)] == keep.group) return {{}, doubt};
    return refusedWith(DiskOp::owner, EPERM, doubt);
}

Forecast SystemDisk::forecastReserve(const std::string& name, std::int64_t length) {
    const Doubt doubt = doubtOfFileSystem(".");
    struct statvfs vfs {};
    if (length <= 0 || ::statvfs(".", &vfs) != 0 || vfs.f_frsize == 0) return {{}, Doubt::cannotTell};
    const auto unit = static_cast<std::int64_t>(vfs.f_frsize);
    // Root may use the blocks kept back from ordinary users.
    std::int64_t free = static_cast<std::int64_t>(::geteuid() == 0 ? vfs.f_bfree : vfs.f_bavail) * unit;
    struct stat old {};
    if (::lstat(name.c_str(), &old) == 0 && S_ISREG(old.st_mode) && old.st_nlink == 1)
        free += static_cast<std::int64_t>(old.st_blocks) * 512;
    const std::int64_t needed = (length + unit - 1) / unit * unit;
    if (needed > free) return refusedWith(DiskOp::write, ENOSPC, doubt);
    return {{}, doubt};
}

}  // namespace datconv
