// A file system that passes every call on to another and writes down each
// call that changes what a disk holds, as the events of a DiskModel's log.
// Calls that change nothing durable (reads, status, listing, lock, owner and
// permissions) only pass through; a new call of the interface is added here
// in the same way.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "conversion/file_system.h"
#include "tests/disk_model.h"

namespace datconv::test {

class RecordingFileSystem : public FileSystem {
public:
    // Calls go on to inner. The log goes to the file logPath, each event as
    // soon as its call has succeeded, so that it survives however the process
    // ends. The regular files in dir, named as the run names them (dir is the
    // run's current directory), are the log's starting state.
    RecordingFileSystem(FileSystem& inner, const std::string& logPath, const std::string& dir);
    ~RecordingFileSystem() override;
    RecordingFileSystem(const RecordingFileSystem&) = delete;
    RecordingFileSystem& operator=(const RecordingFileSystem&) = delete;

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

private:
    struct Open {
        disk::FileId file = 0;
        bool directory = false;
        std::string path;
    };
    void record(const disk::Event& event);
    // The file a name stands for now; one the log has not met yet joins its
    // starting state.
    disk::FileId fileNamed(const std::string& path);

    FileSystem& inner_;
    int log_ = -1;
    disk::FileId nextId_ = 1;
    std::map<std::string, disk::FileId> names_;
    std::map<int, Open> open_;
};

// The events a RecordingFileSystem wrote to logPath.
std::vector<disk::Event> readLog(const std::string& logPath);

}  // namespace datconv::test
