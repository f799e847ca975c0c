// A disk that passes every call on to another and writes down each call that
// changes what a disk holds, as the events of a DiskModel's log. Calls that
// change nothing durable (reads, status, listing, lock, owner and
// permissions) only pass through.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/disk.h"
#include "tests/disk_model.h"
#include "tests/forwarding_disk.h"

namespace datconv::test {

class RecordingDisk : public ForwardingDisk {
public:
    // Calls go on to inner. The log goes to the file logPath, each event as
    // soon as its call has succeeded, so that it survives however the process
    // ends. The regular files in dir, named as the run names them (dir is the
    // run's current directory), are the log's starting state.
    RecordingDisk(Disk& inner, const std::string& logPath, const std::string& dir);
    ~RecordingDisk() override;
    RecordingDisk(const RecordingDisk&) = delete;
    RecordingDisk& operator=(const RecordingDisk&) = delete;

    DiskResult<FileHandle> createWorkFile(const std::string& name) override;
    DiskResult<OpenedFile> openRecordFile(const std::string& name, Follow follow) override;
    DiskResult<std::size_t> writeAt(FileHandle file, const void* buffer, std::size_t count,
                                    std::int64_t offset) override;
    DiskError sync(FileHandle file) override;
    DiskError close(FileHandle file) override;
    DiskError remove(const std::string& name) override;
    DiskError replace(const std::string& from, const std::string& to) override;
    DiskError syncDirectory(const std::string& directory) override;

private:
    void record(const disk::Event& event);
    // The file a name stands for now; one the log has not met yet joins its
    // starting state.
    disk::FileId fileNamed(const std::string& path);
    // The name is gone: deleted, or renamed away.
    void unlinked(const std::string& path, disk::FileId file);

    int log_ = -1;
    disk::FileId nextId_ = 1;
    std::map<std::string, disk::FileId> names_;
    std::map<std::intptr_t, disk::FileId> open_;
};

// The events a RecordingDisk wrote to logPath.
std::vector<disk::Event> readLog(const std::string& logPath);

}  // namespace datconv::test
