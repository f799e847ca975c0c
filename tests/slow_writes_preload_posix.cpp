// Loaded into datconv with LD_PRELOAD by the terminal tests: each pwrite
// takes DATCONV_WRITE_DELAY_MS milliseconds longer for every 256 KiB it
// writes, with every signal held meanwhile, as a write to a slow disk that
// cannot be interrupted. A run then lasts long enough to be seen in the
// middle, whatever size the program's batches are, and a signal that comes
// meanwhile is handled late, as it would be then.
#include <dlfcn.h>
#include <signal.h>
#include <sys/types.h>
#include <time.h>

#include <cerrno>
#include <cstdlib>

namespace {

using Pwrite = ssize_t (*)(int, const void*, size_t, off_t);

void delay(size_t count) {
    static const long msPer256KiB = [] {
        const char* value = std::getenv("DATCONV_WRITE_DELAY_MS");
        return value ? std::atol(value) : 0L;
    }();
    if (msPer256KiB <= 0 || count == 0) return;
    const long us =
        static_cast<long>(static_cast<long long>(msPer256KiB) * 1000 * static_cast<long long>(count) / (256 * 1024));
    if (us <= 0) return;
    sigset_t all, before;
    sigfillset(&all);
    ::sigprocmask(SIG_BLOCK, &all, &before);
    timespec left{us / 1'000'000, (us % 1'000'000) * 1000L};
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
    delay(count);
    return next(fd, buffer, count, offset);
}

}  // namespace

extern "C" ssize_t pwrite(int fd, const void* buffer, size_t count, off_t offset) {
    return delayed("pwrite", fd, buffer, count, offset);
}

extern "C" ssize_t pwrite64(int fd, const void* buffer, size_t count, off_t offset) {
    return delayed("pwrite64", fd, buffer, count, offset);
}
