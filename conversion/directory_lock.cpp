#include "conversion/directory_lock.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>

#include "conversion/file_system.h"

namespace datconv {

DirectoryLock::~DirectoryLock() {
    // Closing the only descriptor of the open directory drops its lock.
    if (fd_ >= 0) fileSystem().close(fd_);
}

DirectoryLock::Outcome DirectoryLock::tryTake() {
    FileSystem& fs = fileSystem();
    int fd = fs.open(".", O_RDONLY | O_DIRECTORY, 0);
    // A directory that may be entered but not read cannot be opened, so it
    // cannot be locked either.
    if (fd == -EACCES) return Outcome::unsupported;
    if (fd < 0) {
        error_ = -fd;
        return Outcome::failed;
    }
    int r;
    while ((r = fs.flock(fd, LOCK_EX | LOCK_NB)) == -EINTR) {
    }
    switch (-r) {
    case 0:
        fd_ = fd;
        return Outcome::held;
    case EWOULDBLOCK:
        fs.close(fd);
        return Outcome::busy;
    // No locks on this file system, or (NFS, which emulates flock with
    // byte-range locks) none on a descriptor that is not open for writing,
    // as a directory never is.
    case EINVAL:
    case ENOLCK:
    case EOPNOTSUPP:
    case EBADF:
        fs.close(fd);
        return Outcome::unsupported;
    default:
        fs.close(fd);
        error_ = -r;
        return Outcome::failed;
    }
}

}  // namespace datconv
