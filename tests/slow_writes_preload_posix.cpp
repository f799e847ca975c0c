// Loaded into datconv with LD_PRELOAD by the terminal tests: each pwrite
// takes DATCONV_WRITE_DELAY_MS milliseconds longer, with every signal held
// meanwhile, as a write to a slow disk that cannot be interrupted. A run of a
// few hundred writes then lasts long enough to be seen in the middle, and a
// signal that comes meanwhile is handled late, as it would be then.
#include <dlfcn.h>
#include <signal.h>
#include <sys/types.h>
#include <time.h>

#include <cerrno>
#include <cstdlib>

namespace {

using Pwrite = ssize_t (*)(int, const void*, size_t, off_t);

void delay() {
    static const long ms = [] {
        const char* value = std::getenv("DATCONV_WRITE_DELAY_MS");
        return value ? std::atol(value) : 0L;
    }();
    if (ms <= 0) return;
    sigset_t all, before;
    sigfillset(&all);
    ::sigprocmask(SIG_BLOCK, &all, &before);
    timespec left{ms / 1000, (ms % 1000) * 1'000'000L};
    while (::nanosleep(&left, &left) < 0 && errno == EINTR) {
    }
    ::sigprocmask(SIG_SETMASK, &before, nullptr);
}

ssize_t delayed(const char* name, int fd, const void* buffer, size_t count, off_t offset) {
    auto next = reinterpret_cast<Pwrite>(::dlsym(RTLD_NEXT, name));
    if (next == nullptr) {
        errno = ENOSYS;
        return -1;
    }
    delay();
    return next(fd, buffer, count, offset);
}

}  // namespace

extern "C" ssize_t pwrite(int fd, const void* buffer, size_t count, off_t offset) {
    return delayed("pwrite", fd, buffer, count, offset);
}

extern "C" ssize_t pwrite64(int fd, const void* buffer, size_t count, off_t offset) {
    return delayed("pwrite64", fd, buffer, count, offset);
}
