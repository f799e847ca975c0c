// The file operations the conversion uses, behind an interface of our own so
// that a test can make any single operation fail.
//
// Every call returns the POSIX result or, on failure, the negated errno
// (open returns the descriptor, pread/pwrite the byte count, the rest 0).
// No call retries: EINTR and short transfers are the caller's business.
// Descriptors are opened close-on-exec.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

namespace datconv {

class FileSystem {
public:
    virtual ~FileSystem() = default;
    virtual int open(const std::string& path, int flags, mode_t mode) = 0;
    virtual long pread(int fd, void* buffer, std::size_t count, off_t offset) = 0;
    virtual long pwrite(int fd, const void* buffer, std::size_t count, off_t offset) = 0;
    virtual int fstat(int fd, struct stat& st) = 0;
    virtual int lstat(const std::string& path, struct stat& st) = 0;
    virtual int stat(const std::string& path, struct stat& st) = 0;
    virtual int fsync(int fd) = 0;
    virtual int fchmod(int fd, mode_t mode) = 0;
    virtual int fchown(int fd, uid_t owner, gid_t group) = 0;
    // flock(2): operation is LOCK_EX, LOCK_NB, LOCK_UN...
    virtual int flock(int fd, int operation) = 0;
    virtual int close(int fd) = 0;
    virtual int unlink(const std::string& path) = 0;
    virtual int rename(const std::string& from, const std::string& to) = 0;
    // The names in directory path, without "." and "..", in the order the
    // system lists them; names is replaced.
    virtual int listNames(const std::string& path, std::vector<std::string>& names) = 0;
    // A hint: disk space for the file to grow to length bytes, reserved now
    // in one piece; the file's length and contents do not change. Nothing
    // depends on it, so by default nothing is done.
    virtual int reserve(int /*fd*/, off_t /*length*/) { return 0; }
};

// The plain POSIX calls.
class PosixFileSystem : public FileSystem {
public:
    int open(const std::string& path, int flags, mode_t mode) override;
    long pread(int fd, void* buffer, std::size_t count, off_t offset) override;
    long pwrite(int fd, const void* buffer, std::size_t count, off_t offset) override;
    int fstat(int fd, struct stat& st) override;
    int lstat(const std::string& path, struct stat& st) override;
    int stat(const std::string& path, struct stat& st) override;
    int fsync(int fd) override;
    int fchmod(int fd, mode_t mode) override;
    int fchown(int fd, uid_t owner, gid_t group) override;
    int flock(int fd, int operation) override;
    int close(int fd) override;
    int unlink(const std::string& path) override;
    int rename(const std::string& from, const std::string& to) override;
    int listNames(const std::string& path, std::vector<std::string>& names) override;
    int reserve(int fd, off_t length) override;
};

// The file system every record file and file operation goes through: the
// POSIX one unless a test installed another.
FileSystem& fileSystem();

// Installs fs (nullptr: back to POSIX) and returns the previous override.
FileSystem* setFileSystem(FileSystem* fs);

}  // namespace datconv
