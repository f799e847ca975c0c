// A disk that passes every call on to another: the base of test disks that
// change a few calls and leave the rest alone. A new call of the interface
// is added here once.
#pragma once

#include "platform/disk.h"

namespace datconv::test {

class ForwardingDisk : public Disk {
public:
    explicit ForwardingDisk(Disk& inner) : inner_(inner) {}

    DiskResult<FileHandle> createWorkFile(const std::string& name) override { return inner_.createWorkFile(name); }
    DiskResult<OpenedFile> openRecordFile(const std::string& name, Follow follow) override {
        return inner_.openRecordFile(name, follow);
    }
    DiskResult<FileHandle> openToRead(const std::string& name) override { return inner_.openToRead(name); }
    DiskResult<std::size_t> readAt(FileHandle file, void* buffer, std::size_t count, std::int64_t offset) override {
        return inner_.readAt(file, buffer, count, offset);
    }
    DiskResult<std::size_t> writeAt(FileHandle file, const void* buffer, std::size_t count,
                                    std::int64_t offset) override {
        return inner_.writeAt(file, buffer, count, offset);
    }
    DiskResult<std::int64_t> length(FileHandle file) override { return inner_.length(file); }
    DiskError reserve(FileHandle file, std::int64_t length) override { return inner_.reserve(file, length); }
    DiskError sync(FileHandle file) override { return inner_.sync(file); }
    DiskError close(FileHandle file) override { return inner_.close(file); }
    DiskResult<FileStatus> status(FileHandle file) override { return inner_.status(file); }
    DiskError keepOwner(FileHandle file, const Permissions& keep) override { return inner_.keepOwner(file, keep); }
    DiskError keepPermissions(FileHandle file, const Permissions& keep) override {
        return inner_.keepPermissions(file, keep);
    }
    DiskError remove(const std::string& name) override { return inner_.remove(name); }
    DiskError replace(const std::string& from, const std::string& to) override { return inner_.replace(from, to); }
    DiskError syncDirectory(const std::string& directory) override { return inner_.syncDirectory(directory); }
    DiskResult<FileHandle> lockDirectory(const std::string& directory) override {
        return inner_.lockDirectory(directory);
    }
    DiskError enterDirectory(const std::string& directory) override { return inner_.enterDirectory(directory); }
    DiskResult<FileStatus> status(const std::string& name) override { return inner_.status(name); }
    DiskResult<FileStatus> statusFollowing(const std::string& name) override { return inner_.statusFollowing(name); }
    DiskResult<std::vector<std::vector<std::string>>> findNames(const std::string& directory,
                                                                const std::vector<std::string>& names) override {
        return inner_.findNames(directory, names);
    }
    std::string errorText(const DiskError& error) override { return inner_.errorText(error); }
    Forecast forecastLock(const std::string& directory) override { return inner_.forecastLock(directory); }
    Forecast forecastCreate(const std::string& name) override { return inner_.forecastCreate(name); }
    Forecast forecastOpenForWriting(const std::string& name) override { return inner_.forecastOpenForWriting(name); }
    Forecast forecastKeepOwner(const std::string& name, const Permissions& keep) override {
        return inner_.forecastKeepOwner(name, keep);
    }
    Forecast forecastReserve(const std::string& name, std::int64_t length) override {
        return inner_.forecastReserve(name, length);
    }

protected:
    Disk& inner_;
};

}  // namespace datconv::test
