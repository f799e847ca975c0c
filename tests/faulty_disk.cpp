#include "tests/faulty_disk.h"

#include <csignal>
#include <stdexcept>
#include <unistd.h>

#include "pass/conversion_pass.h"

namespace datconv::test {

DiskError FaultyDisk::strikes(const char* op, DiskOp as, const std::string& file, long long offset) {
    log_.push_back({op, file, offset});
    if (++count_ != fault_.at) return {};
    if (fault_.kind == Fault::kill) ::kill(::getpid(), SIGKILL);
    if (fault_.kind == Fault::act && fault_.action) fault_.action();
    if (fault_.kind != Fault::error) return {};
    return {fault_.cause != DiskCause::none ? fault_.cause : causeOf(as, fault_.code), fault_.code};
}

std::string FaultyDisk::fileOf(FileHandle file) const {
    auto it = names_.find(file.value);
    return it == names_.end() ? "?" : it->second;
}

template <class T>
DiskResult<T> FaultyDisk::named(DiskResult<T> r, const std::string& name) {
    if (r.ok()) {
        if constexpr (std::is_same_v<T, OpenedFile>)
            names_[r.value.handle.value] = name;
        else
            names_[r.value.value] = name;
    }
    return r;
}

DiskResult<FileHandle> FaultyDisk::createWorkFile(const std::string& name) {
    if (DiskError e = strikes("createWorkFile", DiskOp::create, name)) return {{}, e};
    return named(real_.createWorkFile(name), name);
}

DiskResult<OpenedFile> FaultyDisk::openRecordFile(const std::string& name, Follow follow) {
    if (DiskError e = strikes("openRecordFile", DiskOp::open, name)) return {{}, e};
    return named(real_.openRecordFile(name, follow), name);
}

DiskResult<FileHandle> FaultyDisk::openToRead(const std::string& name) {
    if (DiskError e = strikes("openToRead", DiskOp::open, name)) return {{}, e};
    return named(real_.openToRead(name), name);
}

DiskResult<std::size_t> FaultyDisk::readAt(FileHandle file, void* buffer, std::size_t count, std::int64_t offset) {
    if (DiskError e = strikes("readAt", DiskOp::read, fileOf(file), offset)) return {0, e};
    auto r = real_.readAt(file, buffer, count, offset);
    // Shorter than what the file holds, not just than what was asked.
    if (shortens() && r.value > 1) r.value /= 2;
    return r;
}

DiskResult<std::size_t> FaultyDisk::writeAt(FileHandle file, const void* buffer, std::size_t count,
                                            std::int64_t offset) {
    if (DiskError e = strikes("writeAt", DiskOp::write, fileOf(file), offset)) return {0, e};
    if (count_ == fault_.at && fault_.kind == Fault::nothingWritten) return {0, {}};
    if (shortens() && count > 1) count /= 2;
    return real_.writeAt(file, buffer, count, offset);
}

DiskResult<std::int64_t> FaultyDisk::length(FileHandle file) {
    if (DiskError e = strikes("length", DiskOp::status, fileOf(file))) return {0, e};
    return real_.length(file);
}

DiskError FaultyDisk::reserve(FileHandle file, std::int64_t length) {
    ++reservations_;
    if (fault_.reserveCode != 0) return {causeOf(DiskOp::write, fault_.reserveCode), fault_.reserveCode};
    return real_.reserve(file, length);
}

DiskError FaultyDisk::sync(FileHandle file) {
    if (DiskError e = strikes("sync", DiskOp::sync, fileOf(file))) return e;
    return real_.sync(file);
}

DiskError FaultyDisk::close(FileHandle file) {
    std::string name = fileOf(file);
    names_.erase(file.value);
    // The handle is gone whatever close reports.
    DiskError e = strikes("close", DiskOp::close, name);
    DiskError real = real_.close(file);
    return e ? e : real;
}

DiskResult<FileStatus> FaultyDisk::status(FileHandle file) {
    if (DiskError e = strikes("status", DiskOp::status, fileOf(file))) return {{}, e};
    return real_.status(file);
}

DiskError FaultyDisk::keepOwner(FileHandle file, const Permissions& keep) {
    if (DiskError e = strikes("keepOwner", DiskOp::owner, fileOf(file))) return e;
    return real_.keepOwner(file, keep);
}

DiskError FaultyDisk::keepPermissions(FileHandle file, const Permissions& keep) {
    if (DiskError e = strikes("keepPermissions", DiskOp::permissions, fileOf(file))) return e;
    return real_.keepPermissions(file, keep);
}

DiskError FaultyDisk::remove(const std::string& name) {
    if (DiskError e = strikes("remove", DiskOp::remove, name)) return e;
    return real_.remove(name);
}

DiskError FaultyDisk::replace(const std::string& from, const std::string& to) {
    if (DiskError e = strikes("replace", DiskOp::rename, from + " " + to)) return e;
    return real_.replace(from, to);
}

DiskError FaultyDisk::syncDirectory(const std::string& directory) {
    if (DiskError e = strikes("syncDirectory", DiskOp::sync, directory)) return e;
    return real_.syncDirectory(directory);
}

DiskResult<FileHandle> FaultyDisk::lockDirectory(const std::string& directory) {
    if (DiskError e = strikes("lockDirectory", DiskOp::lock, directory)) return {{}, e};
    return named(real_.lockDirectory(directory), directory);
}

DiskError FaultyDisk::enterDirectory(const std::string& directory) {
    if (DiskError e = strikes("enterDirectory", DiskOp::enter, directory)) return e;
    return real_.enterDirectory(directory);
}

DiskResult<FileStatus> FaultyDisk::status(const std::string& name) {
    if (DiskError e = strikes("status", DiskOp::status, name)) return {{}, e};
    return real_.status(name);
}

DiskResult<FileStatus> FaultyDisk::statusFollowing(const std::string& name) {
    if (DiskError e = strikes("statusFollowing", DiskOp::status, name)) return {{}, e};
    return real_.statusFollowing(name);
}

DiskResult<std::vector<std::vector<std::string>>> FaultyDisk::findNames(const std::string& directory,
                                                                        const std::vector<std::string>& names) {
    std::string file = directory;
    for (const std::string& name : names) file += " " + name;
    if (DiskError e = strikes("findNames", DiskOp::find, file)) return {{}, e};
    return real_.findNames(directory, names);
}

std::optional<Failure> passIn(const std::string& dir, Disk& disk, PassObserver* observer) {
    char cwd[4096];
    if (!::getcwd(cwd, sizeof cwd) || ::chdir(dir.c_str()) != 0) throw std::runtime_error("cannot enter " + dir);
    auto failure = ConversionPass(observer, disk).run();
    if (::chdir(cwd) != 0) throw std::runtime_error("cannot come back");
    return failure;
}

std::optional<Failure> passWithFault(const std::string& dir, Fault fault) {
    FaultyDisk disk(std::move(fault));
    return passIn(dir, disk);
}

RunResult runPassWithFault(const std::string& dir, Fault fault) {
    if (fault.kind != Fault::kill) return endOfRun(passWithFault(dir, std::move(fault)));
    return runInChild([&] {
        FaultyDisk disk(fault);
        if (::chdir(dir.c_str()) != 0) ::_exit(1);
        exitAsProgram(ConversionPass(nullptr, disk).run());
    });
}

std::vector<Call> callsOfAPass(const std::string& dir) {
    FaultyDisk disk;
    if (passIn(dir, disk)) return {};
    return disk.log();
}

int operationsOfAPass(const std::string& dir) { return static_cast<int>(callsOfAPass(dir).size()); }

}  // namespace datconv::test
