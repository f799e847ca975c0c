// A library preloaded (LD_PRELOAD) into a program under test, standing
// between it and the C library's file calls, so that a test sees and steers
// the system calls themselves rather than the program's Disk calls.
//
// Set in the program's environment:
//   DATCONV_CALLS_LOG=FILE     where the calls are logged, one a line:
//                              "CALL ARGUMENT... RESULT", RESULT "0" or
//                              "-1 ERRNO"; a descriptor is logged as the
//                              name /proc/self/fd gives it, but write's
//                              as its number (standard output is 1).
//                              fcntl logs its command after the
//                              descriptor, write the count asked,
//                              getdents64 the descriptor's offset
//                              before it reads (0: from the top).
//   DATCONV_CALLS_TRACE=A,B    the calls to log (fsync,rename,unlink...).
//   DATCONV_CALLS_FAIL=CALL:ERRNO[:NAME]
//                              CALL fails with errno ERRNO (a number)
//                              without reaching the system; with NAME,
//                              only a call on a path whose last part is
//                              NAME (for rename, the new name).
//   DATCONV_CALLS_PLANT=NAME:TARGET
//                              right after the first unlink of a path
//                              whose last part is NAME (whether there was
//                              one to remove or not), a symbolic
//                              link to TARGET is made at that path, as
//                              another user racing the program would.
//
// Nothing here allocates or uses stdio: the calls may come from anywhere in
// the program, and the log is written with raw system calls so that logging
// never passes through the wrappers themselves.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

namespace {

// value in decimal into text (room for 21 characters and the end).
char* decimal(char* text, long value) {
    char digits[24];
    int n = 0;
    unsigned long v = value < 0 ? 0UL - static_cast<unsigned long>(value) : static_cast<unsigned long>(value);
    do {
        digits[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v);
    int t = 0;
    if (value < 0) text[t++] = '-';
    while (n) text[t++] = digits[--n];
    text[t] = '\0';
    return text;
}

// A line under construction, on the stack.
class Line {
public:
    Line& add(const char* text) {
        while (*text && used_ < sizeof text_ - 2) text_[used_++] = *text++;
        return *this;
    }
    Line& word(const char* text) { return add(used_ ? " " : "").add(text); }
    Line& number(long value) {
        char text[24];
        return word(decimal(text, value));
    }
    void writeTo(const char* path) {
        text_[used_++] = '\n';
        long fd = ::syscall(SYS_openat, AT_FDCWD, path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0) return;
        ::syscall(SYS_write, fd, text_, used_);
        ::syscall(SYS_close, fd);
    }

private:
    char text_[4096];
    std::size_t used_ = 0;
};

const char* lastPart(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

// Whether the comma-separated list names call.
bool listed(const char* list, const char* call) {
    const std::size_t length = std::strlen(call);
    for (const char* p = list; p && *p;) {
        const char* end = std::strchr(p, ',');
        const std::size_t n = end ? static_cast<std::size_t>(end - p) : std::strlen(p);
        if (n == length && std::strncmp(p, call, n) == 0) return true;
        p = end ? end + 1 : nullptr;
    }
    return false;
}

bool traced(const char* call) { return listed(std::getenv("DATCONV_CALLS_TRACE"), call); }

// The errno the test asked call to fail with for path (nullptr: any), or 0.
int failureFor(const char* call, const char* path) {
    const char* setting = std::getenv("DATCONV_CALLS_FAIL");
    if (!setting) return 0;
    const char* colon = std::strchr(setting, ':');
    if (!colon || static_cast<std::size_t>(colon - setting) != std::strlen(call) ||
        std::strncmp(setting, call, std::strlen(call)) != 0)
        return 0;
    char* rest = nullptr;
    const long err = std::strtol(colon + 1, &rest, 10);
    if (*rest == ':' && (!path || std::strcmp(lastPart(path), rest + 1) != 0)) return 0;
    return static_cast<int>(err);
}

void addDescriptor(Line& line, int fd) {
    char name[40] = "/proc/self/fd/";
    decimal(name + std::strlen(name), fd);
    char target[4096];
    const long n = ::syscall(SYS_readlinkat, AT_FDCWD, name, target, sizeof target - 1);
    target[n > 0 ? n : 0] = '\0';
    line.word(n > 0 ? target : "?");
}

// Logs a finished call when the test traces it, keeping errno for the caller.
void logResult(const char* call, Line& line, int result) {
    const int saved = errno;
    if (const char* log = std::getenv("DATCONV_CALLS_LOG"); log && traced(call)) {
        line.number(result);
        if (result < 0) line.number(saved);
        line.writeTo(log);
    }
    errno = saved;
}

template <class Function>
Function next(const char* name) {
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

// Done once: the planted link stands for one racing program, not a stream.
bool planted = false;

void plantAfterUnlink(const char* path) {
    const char* setting = std::getenv("DATCONV_CALLS_PLANT");
    if (planted || !setting) return;
    const char* colon = std::strchr(setting, ':');
    if (!colon) return;
    const std::size_t n = static_cast<std::size_t>(colon - setting);
    const char* part = lastPart(path);
    if (std::strlen(part) != n || std::strncmp(part, setting, n) != 0) return;
    planted = true;
    ::syscall(SYS_symlinkat, colon + 1, AT_FDCWD, path);
}

// The real call, or in its place the failure the test asked for.
template <class Real>
auto steered(const char* call, const char* path, Real real) -> decltype(real()) {
    if (int err = failureFor(call, path)) {
        errno = err;
        return -1;
    }
    return real();
}

// A call on a path, steered and logged.
template <class Real, class... Args>
int pathCall(const char* call, Real real, const char* path, Args... args) {
    const int result = steered(call, path, [&] { return real(path, args...); });
    Line line;
    line.word(call).word(path);
    logResult(call, line, result);
    return result;
}

// A call on a descriptor, steered and logged.
template <class Real, class... Args>
int descriptorCall(const char* call, Real real, int fd, Args... args) {
    const int result = steered(call, nullptr, [&] { return real(fd, args...); });
    Line line;
    line.word(call);
    addDescriptor(line, fd);
    logResult(call, line, result);
    return result;
}

// A call on a descriptor with one number more to log (fcntl's command,
// write's count, getdents64's offset), steered and logged; write's
// descriptor as its number.
template <class Real, class... Args>
long numberedCall(const char* call, Real real, int fd, long number, Args... args) {
    const long result = steered(call, nullptr, [&] { return real(fd, args...); });
    Line line;
    line.word(call);
    if (std::strcmp(call, "write") == 0) {
        line.number(fd);
    } else {
        addDescriptor(line, fd);
    }
    line.number(number);
    logResult(call, line, static_cast<int>(result));
    return result;
}

}  // namespace

extern "C" {

int open(const char* path, int flags, ...) {
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list args;
        va_start(args, flags);
        mode = static_cast<mode_t>(va_arg(args, int));
        va_end(args);
    }
    static auto real = next<int (*)(const char*, int, ...)>("open");
    return pathCall("open", real, path, flags, mode);
}

int unlink(const char* path) {
    static auto real = next<int (*)(const char*)>("unlink");
    const int result = pathCall("unlink", real, path);
    const int saved = errno;
    plantAfterUnlink(path);
    errno = saved;
    return result;
}

int rename(const char* from, const char* to) {
    static auto real = next<int (*)(const char*, const char*)>("rename");
    const int result = steered("rename", to, [&] { return real(from, to); });
    Line line;
    line.word("rename").word(from).word(to);
    logResult("rename", line, result);
    return result;
}

int lstat(const char* path, struct stat* st) {
    static auto real = next<int (*)(const char*, struct stat*)>("lstat");
    return pathCall("lstat", real, path, st);
}

// The argument, when there is one, is an int or a pointer: passed on as
// the pointer's width.
int fcntl(int fd, int command, ...) {
    va_list args;
    va_start(args, command);
    void* argument = va_arg(args, void*);
    va_end(args);
    static auto real = next<int (*)(int, int, ...)>("fcntl");
    return static_cast<int>(numberedCall("fcntl", real, fd, command, command, argument));
}

int fstat(int fd, struct stat* st) {
    static auto real = next<int (*)(int, struct stat*)>("fstat");
    return descriptorCall("fstat", real, fd, st);
}

ssize_t write(int fd, const void* buffer, size_t count) {
    static auto real = next<ssize_t (*)(int, const void*, size_t)>("write");
    return numberedCall("write", real, fd, static_cast<long>(count), buffer, count);
}

int fsync(int fd) {
    static auto real = next<int (*)(int)>("fsync");
    return descriptorCall("fsync", real, fd);
}

int fdatasync(int fd) {
    static auto real = next<int (*)(int)>("fdatasync");
    return descriptorCall("fdatasync", real, fd);
}

int flock(int fd, int operation) {
    static auto real = next<int (*)(int, int)>("flock");
    return descriptorCall("flock", real, fd, operation);
}

int fchmod(int fd, mode_t mode) {
    static auto real = next<int (*)(int, mode_t)>("fchmod");
    return descriptorCall("fchmod", real, fd, mode);
}

int fchown(int fd, uid_t owner, gid_t group) {
    static auto real = next<int (*)(int, uid_t, gid_t)>("fchown");
    return descriptorCall("fchown", real, fd, owner, group);
}

// A directory stream's own reads are the C library's, unseen here: opening
// the stream is what stands for its listing.
DIR* opendir(const char* path) {
    static auto real = next<DIR* (*)(const char*)>("opendir");
    DIR* dir = nullptr;
    pathCall(
        "opendir",
        [&](const char* p) {
            dir = real(p);
            return dir ? 0 : -1;
        },
        path);
    return dir;
}

DIR* fdopendir(int fd) {
    static auto real = next<DIR* (*)(int)>("fdopendir");
    DIR* dir = nullptr;
    descriptorCall(
        "fdopendir",
        [&](int d) {
            dir = real(d);
            return dir ? 0 : -1;
        },
        fd);
    return dir;
}

ssize_t getdents64(int fd, void* buffer, size_t length) {
    static auto real = next<ssize_t (*)(int, void*, size_t)>("getdents64");
    const long offset = ::syscall(SYS_lseek, fd, 0L, SEEK_CUR);
    return numberedCall("getdents64", real, fd, offset, buffer, length);
}

}  // extern "C"
