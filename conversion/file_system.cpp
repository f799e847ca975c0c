/*
 * Hands file operations to POSIX and folds errno into the return value, so callers test one
 * number. PosixFileSystem keeps no state of its own. Callers reach it through fileSystem(), which
 * looks at the override pointer on each call, so an installed replacement takes effect from the
 * next call on.
 */
#include "conversion/file_system.h"

#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace datconv {
namespace {

// errno is read right after the system call, before anything else can overwrite it: a failed open
// of a missing name returns -ENOENT, while 0 and byte counts pass through.
long result(long r) { return r < 0 ? -errno : r; }

FileSystem* gOverride = nullptr;

}  // namespace

int PosixFileSystem::open(const std::string& path, int flags, mode_t mode) {
    return static_cast<int>(result(::open(path.c_str(), flags | O_CLOEXEC, mode)));
}
long PosixFileSystem::pread(int fd, void* buffer, std::size_t count, off_t offset) {
    return result(::pread(fd, buffer, count, offset));
}
long PosixFileSystem::pwrite(int fd, const void* buffer, std::size_t count, off_t offset) {
    return result(::pwrite(fd, buffer, count, offset));
}
int PosixFileSystem::fstat(int fd, struct stat& st) { return static_cast<int>(result(::fstat(fd, &st))); }
int PosixFileSystem::lstat(const std::string& path, struct stat& st) {
    return static_cast<int>(result(::lstat(path.c_str(), &st)));
}
int PosixFileSystem::stat(const std::string& path, struct stat& st) {
    return static_cast<int>(result(::stat(path.c_str(), &st)));
}
int PosixFileSystem::fsync(int fd) { return static_cast<int>(result(::fsync(fd))); }
int PosixFileSystem::fchmod(int fd, mode_t mode) { return static_cast<int>(result(::fchmod(fd, mode))); }
int PosixFileSystem::fchown(int fd, uid_t owner, gid_t group) {
    return static_cast<int>(result(::fchown(fd, owner, group)));
}
int PosixFileSystem::reserve(int fd, off_t length) {
#ifdef FALLOC_FL_KEEP_SIZE
    // Allocated beyond the end, so the length still grows only by writes.
    return static_cast<int>(result(::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, length)));
#else
    (void)fd;
    (void)length;
    return 0;
#endif
}
int PosixFileSystem::flock(int fd, int operation) { return static_cast<int>(result(::flock(fd, operation))); }
int PosixFileSystem::close(int fd) { return static_cast<int>(result(::close(fd))); }
int PosixFileSystem::unlink(const std::string& path) { return static_cast<int>(result(::unlink(path.c_str()))); }
int PosixFileSystem::rename(const std::string& from, const std::string& to) {
    return static_cast<int>(result(std::rename(from.c_str(), to.c_str())));
}

int PosixFileSystem::listNames(const std::string& path, std::vector<std::string>& names) {
    names.clear();
    DIR* dir = ::opendir(path.c_str());
    if (!dir) return -errno;
    int err = 0;
    for (;;) {
        // readdir returns null both at the end and on an error, and leaves errno alone at the end,
        // so a zero set beforehand tells them apart.
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (!entry) {
            err = errno;
            break;
        }
        std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(std::move(name));
    }
    ::closedir(dir);
    // Uses the saved value because closedir may change errno. After a read error, names still
    // holds the entries read so far.
    return -err;
}

FileSystem& fileSystem() {
    static PosixFileSystem posix;
    return gOverride ? *gOverride : posix;
}

FileSystem* setFileSystem(FileSystem* fs) {
    FileSystem* previous = gOverride;
    // The caller keeps ownership: fs must outlive its time as the override.
    gOverride = fs;
    return previous;
}

}  // namespace datconv
