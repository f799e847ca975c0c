// Preloaded (LD_PRELOAD) into a run of the real program by tests, each hook
// asked for by its environment variable:
// - DATCONV_HOLD_DIR: the first pread at an offset past 0, which a run
//   makes only once its loop needs a file's second window, makes "held" in
//   that directory and waits for "go" there, so that a test can change the
//   files at a moment it knows, as another program would.
// - DATCONV_NO_RESERVATIONS: fallocate fails as on a file system that
//   cannot reserve space (EOPNOTSUPP).
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <string>

namespace {

using Pread = ssize_t (*)(int, void*, size_t, off_t);

bool held = false;

void holdOnce(off_t offset) {
    const char* dir = std::getenv("DATCONV_HOLD_DIR");
    if (held || offset <= 0 || !dir) return;
    held = true;
    const std::string base(dir);
    int fd = ::open((base + "/held").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) ::close(fd);
    struct stat st {};
    const timespec pause{0, 1'000'000};
    while (::stat((base + "/go").c_str(), &st) != 0) ::nanosleep(&pause, nullptr);
}

ssize_t forward(const char* name, int fd, void* buffer, size_t count, off_t offset) {
    holdOnce(offset);
    auto next = reinterpret_cast<Pread>(::dlsym(RTLD_NEXT, name));
    return next(fd, buffer, count, offset);
}

}  // namespace

extern "C" ssize_t pread(int fd, void* buffer, size_t count, off_t offset) {
    return forward("pread", fd, buffer, count, offset);
}

extern "C" ssize_t pread64(int fd, void* buffer, size_t count, off_t offset) {
    return forward("pread64", fd, buffer, count, offset);
}

using Fallocate = int (*)(int, int, off_t, off_t);

int reserve(const char* name, int fd, int mode, off_t offset, off_t length) {
    if (std::getenv("DATCONV_NO_RESERVATIONS")) {
        errno = EOPNOTSUPP;
        return -1;
    }
    auto next = reinterpret_cast<Fallocate>(::dlsym(RTLD_NEXT, name));
    return next(fd, mode, offset, length);
}

extern "C" int fallocate(int fd, int mode, off_t offset, off_t length) {
    return reserve("fallocate", fd, mode, offset, length);
}

extern "C" int fallocate64(int fd, int mode, off_t offset, off_t length) {
    return reserve("fallocate64", fd, mode, offset, length);
}
