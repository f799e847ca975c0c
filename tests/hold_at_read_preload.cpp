// Preloaded (LD_PRELOAD) into a run of the real program by tests: the
// first pread at an offset past 0, which a run makes only once its loop
// needs a file's second window, says so and waits, so that a test can
// change the files at a moment it knows as another program would. In the
// directory DATCONV_HOLD_DIR it makes "held", then waits for "go".
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
