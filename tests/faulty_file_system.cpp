#include "tests/faulty_file_system.h"

#include <csignal>
#include <unistd.h>

#include "conversion/conversion_pass.h"

namespace datconv::test {

bool FaultyFileSystem::strikes(const char* name) {
    log_.emplace_back(name);
    if (++count_ != fault_.at) return false;
    if (fault_.kind == Fault::kill) ::kill(::getpid(), SIGKILL);
    return true;
}

// Fails the call with the chosen errno when it is the one.
#define DATCONV_FAIL_IF_STRUCK(name)                                        \
    if (strikes(name) && fault_.kind == Fault::error) return -fault_.err

int FaultyFileSystem::open(const std::string& path, int flags, mode_t mode) {
    DATCONV_FAIL_IF_STRUCK("open");
    return real_.open(path, flags, mode);
}

long FaultyFileSystem::pread(int fd, void* buffer, std::size_t count, off_t offset) {
    bool struck = strikes("pread");
    if (struck && fault_.kind == Fault::error) return -fault_.err;
    if (struck && fault_.kind == Fault::shortTransfer && count > 1) count /= 2;
    return real_.pread(fd, buffer, count, offset);
}

long FaultyFileSystem::pwrite(int fd, const void* buffer, std::size_t count, off_t offset) {
    bool struck = strikes("pwrite");
    if (struck && fault_.kind == Fault::error) return -fault_.err;
    if (struck && fault_.kind == Fault::shortTransfer && count > 1) count /= 2;
    return real_.pwrite(fd, buffer, count, offset);
}

int FaultyFileSystem::fstat(int fd, struct stat& st) {
    DATCONV_FAIL_IF_STRUCK("fstat");
    return real_.fstat(fd, st);
}

int FaultyFileSystem::lstat(const std::string& path, struct stat& st) {
    DATCONV_FAIL_IF_STRUCK("lstat");
    return real_.lstat(path, st);
}

int FaultyFileSystem::stat(const std::string& path, struct stat& st) {
    DATCONV_FAIL_IF_STRUCK("stat");
    return real_.stat(path, st);
}

int FaultyFileSystem::fsync(int fd) {
    DATCONV_FAIL_IF_STRUCK("fsync");
    return real_.fsync(fd);
}

int FaultyFileSystem::fchmod(int fd, mode_t mode) {
    DATCONV_FAIL_IF_STRUCK("fchmod");
    return real_.fchmod(fd, mode);
}

int FaultyFileSystem::fchown(int fd, uid_t owner, gid_t group) {
    DATCONV_FAIL_IF_STRUCK("fchown");
    return real_.fchown(fd, owner, group);
}

int FaultyFileSystem::flock(int fd, int operation) {
    DATCONV_FAIL_IF_STRUCK("flock");
    return real_.flock(fd, operation);
}

int FaultyFileSystem::close(int fd) {
    // The descriptor is released whatever close reports, as on Linux.
    if (strikes("close") && fault_.kind == Fault::error) {
        real_.close(fd);
        return -fault_.err;
    }
    return real_.close(fd);
}

int FaultyFileSystem::unlink(const std::string& path) {
    DATCONV_FAIL_IF_STRUCK("unlink");
    return real_.unlink(path);
}

int FaultyFileSystem::rename(const std::string& from, const std::string& to) {
    DATCONV_FAIL_IF_STRUCK("rename");
    return real_.rename(from, to);
}

int FaultyFileSystem::listNames(const std::string& path, std::vector<std::string>& names) {
    DATCONV_FAIL_IF_STRUCK("listNames");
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

int operationsOfAPass(const std::string& dir) {
    FaultyFileSystem fs;
    UseFileSystem use(&fs);
    char cwd[4096];
    if (!::getcwd(cwd, sizeof cwd) || ::chdir(dir.c_str()) != 0) return 0;
    ConversionPass().run();
    return ::chdir(cwd) == 0 ? fs.operations() : 0;
}

}  // namespace datconv::test
