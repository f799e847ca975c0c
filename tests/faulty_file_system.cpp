#include "tests/faulty_file_system.h"

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

#include "conversion/conversion_pass.h"

namespace datconv::test {

bool FaultyFileSystem::strikes(const char* op, const std::string& file, long long offset) {
    log_.push_back({op, file, offset});
    if (++count_ != fault_.at) return false;
    if (fault_.kind == Fault::kill) ::kill(::getpid(), SIGKILL);
    if (fault_.kind == Fault::act && fault_.action) fault_.action();
    return true;
}

std::string FaultyFileSystem::fileOf(int fd) const {
    auto it = names_.find(fd);
    return it == names_.end() ? "?" : it->second;
}

// Fails the call with the chosen errno when it is the one.
#define DATCONV_FAIL_IF_STRUCK(...)                                          \
    if (strikes(__VA_ARGS__) && fault_.kind == Fault::error) return -fault_.err

int FaultyFileSystem::open(const std::string& path, int flags, mode_t mode) {
    DATCONV_FAIL_IF_STRUCK("open", path);
    int fd = real_.open(path, flags, mode);
    if (fd >= 0) names_[fd] = path;
    return fd;
}

long FaultyFileSystem::pread(int fd, void* buffer, std::size_t count, off_t offset) {
    bool struck = strikes("pread", fileOf(fd), offset);
    if (struck && fault_.kind == Fault::error) return -fault_.err;
    long r = real_.pread(fd, buffer, count, offset);
    // Shorter than what the file holds, not just than what was asked.
    if (struck && fault_.kind == Fault::shortTransfer && r > 1) r /= 2;
    return r;
}

long FaultyFileSystem::pwrite(int fd, const void* buffer, std::size_t count, off_t offset) {
    bool struck = strikes("pwrite", fileOf(fd), offset);
    if (struck && fault_.kind == Fault::error) return -fault_.err;
    if (struck && fault_.kind == Fault::shortTransfer && count > 1) count /= 2;
    return real_.pwrite(fd, buffer, count, offset);
}

int FaultyFileSystem::fstat(int fd, struct stat& st) {
    DATCONV_FAIL_IF_STRUCK("fstat", fileOf(fd));
    return real_.fstat(fd, st);
}

int FaultyFileSystem::lstat(const std::string& path, struct stat& st) {
    DATCONV_FAIL_IF_STRUCK("lstat", path);
    return real_.lstat(path, st);
}

int FaultyFileSystem::stat(const std::string& path, struct stat& st) {
    DATCONV_FAIL_IF_STRUCK("stat", path);
    return real_.stat(path, st);
}

int FaultyFileSystem::fsync(int fd) {
    DATCONV_FAIL_IF_STRUCK("fsync", fileOf(fd));
    return real_.fsync(fd);
}

int FaultyFileSystem::fchmod(int fd, mode_t mode) {
    DATCONV_FAIL_IF_STRUCK("fchmod", fileOf(fd));
    return real_.fchmod(fd, mode);
}

int FaultyFileSystem::fchown(int fd, uid_t owner, gid_t group) {
    DATCONV_FAIL_IF_STRUCK("fchown", fileOf(fd));
    return real_.fchown(fd, owner, group);
}

int FaultyFileSystem::flock(int fd, int operation) {
    DATCONV_FAIL_IF_STRUCK("flock", fileOf(fd));
    return real_.flock(fd, operation);
}

int FaultyFileSystem::close(int fd) {
    std::string file = fileOf(fd);
    names_.erase(fd);
    // The descriptor is released whatever close reports, as on Linux.
    if (strikes("close", file) && fault_.kind == Fault::error) {
        real_.close(fd);
        return -fault_.err;
    }
    return real_.close(fd);
}

int FaultyFileSystem::unlink(const std::string& path) {
    DATCONV_FAIL_IF_STRUCK("unlink", path);
    return real_.unlink(path);
}

int FaultyFileSystem::rename(const std::string& from, const std::string& to) {
    DATCONV_FAIL_IF_STRUCK("rename", from + " " + to);
    return real_.rename(from, to);
}

int FaultyFileSystem::listNames(const std::string& path, std::vector<std::string>& names) {
    DATCONV_FAIL_IF_STRUCK("listNames", path);
    return real_.listNames(path, names);
}

#undef DATCONV_FAIL_IF_STRUCK

RunResult runPassWithFault(const std::string& dir, Fault fault) {
    return runInChild([&] {
        FaultyFileSystem fs(fault);
        UseFileSystem use(&fs);
        if (::chdir(dir.c_str()) != 0) ::_exit(1);
        ConversionPass().run();
    });
}

std::vector<Call> callsOfAPass(const std::string& dir) {
    FaultyFileSystem fs;
    UseFileSystem use(&fs);
    char cwd[4096];
    if (!::getcwd(cwd, sizeof cwd) || ::chdir(dir.c_str()) != 0) return {};
    ConversionPass().run();
    return ::chdir(cwd) == 0 ? fs.log() : std::vector<Call>{};
}

int operationsOfAPass(const std::string& dir) { return static_cast<int>(callsOfAPass(dir).size()); }

}  // namespace datconv::test
