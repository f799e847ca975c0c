// A disk that passes every call to the system's disk except the one chosen
// to misbehave: the k-th call (counting every call from 1) fails with an
// error, transfers only part of what it was asked, writes nothing and says
// no more, kills the process before it happens, or has something else done
// to the directory just before it.
// Every call is logged with the file it concerns.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "pass/pass_observer.h"
#include "platform/disk.h"
#include "tests/test_support.h"

namespace datconv::test {

struct Fault {
    enum Kind { none, error, shortTransfer, nothingWritten, kill, act };
    Kind kind = none;
    int at = 0;  // 1-based index of the call
    long code = 0;  // for error: the errno the call fails with, its cause as the system's disk maps it
    std::function<void()> action = {};  // for act: runs just before the call
    // For error: the cause itself, when not none (code is then only the
    // system's text).
    DiskCause cause = DiskCause::none;
    // When not 0, every reservation fails with this errno (reserve is a
    // hint, neither counted nor logged, whatever the fault).
    long reserveCode = 0;
};

// One logged call: "openRecordFile", "readAt"... (the Disk function's name);
// the name it was given or that its handle was opened with, or its names
// one space apart (a rename's "data.tmp data.dat", a listing's directory and
// the names looked for: ". data.dat comm.dat data.tmp"); the byte offset of
// a transfer.
struct Call {
    std::string op;
    std::string file;
    long long offset = -1;
    bool operator==(const Call&) const = default;
};

class FaultyDisk : public Disk {
public:
    explicit FaultyDisk(Fault fault = {}) : fault_(std::move(fault)) {}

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
    std::string errorText(const DiskError& error) override { return real_.errorText(error); }
    // Forecasts look only: they pass through, neither counted nor logged.
    Forecast forecastLock(const std::string& directory) override { return real_.forecastLock(directory); }
    Forecast forecastCreate(const std::string& name) override { return real_.forecastCreate(name); }
    Forecast forecastOpenForWriting(const std::string& name) override { return real_.forecastOpenForWriting(name); }
    Forecast forecastKeepOwner(const std::string& name, const Permissions& keep) override {
        return real_.forecastKeepOwner(name, keep);
    }
    Forecast forecastReserve(const std::string& name, std::int64_t length) override {
        return real_.forecastReserve(name, length);
    }

    const std::vector<Call>& log() const { return log_; }
    int reservations() const { return reservations_; }  // reserve calls made

private:
    // Logs and counts the call; the error to fail it with when it is the one
    // to fail (none otherwise). A kill or an action happens here.
    DiskError strikes(const char* op, DiskOp as, const std::string& file, long long offset = -1);
    bool shortens() const { return count_ == fault_.at && fault_.kind == Fault::shortTransfer; }
    std::string fileOf(FileHandle file) const;
    template <class T>
    DiskResult<T> named(DiskResult<T> r, const std::string& name);

    Fault fault_;
    int count_ = 0;
    int reservations_ = 0;
    std::vector<Call> log_;
    std::map<std::intptr_t, std::string> names_;  // open handles
    SystemDisk real_;
};

// The conversion pass in dir through disk, called from and back in the
// current directory, telling observer: the failure it returned.
std::optional<Failure> passIn(const std::string& dir, Disk& disk, PassObserver* observer = nullptr);
// The conversion pass in dir with fault in place: the failure it returned.
std::optional<Failure> passWithFault(const std::string& dir, Fault fault);
// The same as the program would end it (see endOfRun); in a child process
// when the fault kills the process.
RunResult runPassWithFault(const std::string& dir, Fault fault);

// The calls a clean pass in dir makes (it converts the files).
std::vector<Call> callsOfAPass(const std::string& dir);
int operationsOfAPass(const std::string& dir);

}  // namespace datconv::test
