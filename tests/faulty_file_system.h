// A file system that passes every call to POSIX except the one chosen to
// misbehave: the k-th call (counting every operation from 1) fails with an
// errno, transfers only part of what it was asked, or kills the process
// before it happens.
#pragma once

#include <string>
#include <vector>

#include "conversion/file_system.h"
#include "tests/test_support.h"

namespace datconv::test {

struct Fault {
    enum Kind { none, error, shortTransfer, kill };
    Kind kind = none;
    int at = 0;   // 1-based index of the operation
    int err = 0;  // for error
};

class FaultyFileSystem : public FileSystem {
public:
    explicit FaultyFileSystem(Fault fault = {}) : fault_(fault) {}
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

    int operations() const { return count_; }
    const std::vector<std::string>& log() const { return log_; }

private:
    // Counts the operation; true when it is the one to fail.
    bool strikes(const char* name);

    Fault fault_;
    int count_ = 0;
    std::vector<std::string> log_;
    PosixFileSystem real_;
};

// Installs a file system for the life of the object.
class UseFileSystem {
public:
    explicit UseFileSystem(FileSystem* fs) : previous_(setFileSystem(fs)) {}
    ~UseFileSystem() { setFileSystem(previous_); }
    UseFileSystem(const UseFileSystem&) = delete;
    UseFileSystem& operator=(const UseFileSystem&) = delete;

private:
    FileSystem* previous_;
};

// The conversion pass in dir with fault in place, in a child process (a
// failure ends the process): its exit status and standard output.
RunResult runPassWithFault(const std::string& dir, Fault fault);

// How many file operations a clean pass in dir makes (it converts the files).
int operationsOfAPass(const std::string& dir);

}  // namespace datconv::test
