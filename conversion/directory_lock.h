// One run at a time per directory: an exclusive lock on the directory
// itself. The system releases it however the process ends, so there is never
// a stale lock to clean up.
#pragma once

namespace datconv {

class DirectoryLock {
public:
    enum class Outcome {
        held,         // this process holds the lock now
        busy,         // another process holds it
        unsupported,  // the file system cannot lock, or the directory cannot be opened to be locked
        failed,       // error() tells why
    };

    DirectoryLock() = default;
    ~DirectoryLock();  // releases the lock
    DirectoryLock(const DirectoryLock&) = delete;
    DirectoryLock& operator=(const DirectoryLock&) = delete;

    // Tries once, without waiting, to lock the current directory.
    Outcome tryTake();
    int error() const { return error_; }  // positive errno after Outcome::failed

private:
    int fd_ = -1;
    int error_ = 0;
};

}  // namespace datconv
