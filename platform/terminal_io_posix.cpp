#include "platform/terminal_io.h"

#include <time.h>
#include <unistd.h>

#include <cerrno>

namespace datconv::terminal_io {

void writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

bool inForeground(int fd) { return fd >= 0 && ::tcgetpgrp(fd) == ::getpgrp(); }

void toKeyWaitMode(termios& mode) {
    mode.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHONL | ISIG);
    mode.c_cc[VMIN] = 1;
    mode.c_cc[VTIME] = 0;
}

void awaitOneKey(int fd) {
    timespec pause{0, 150'000'000};
    while (::nanosleep(&pause, &pause) < 0 && errno == EINTR) {
    }
    ::tcflush(fd, TCIFLUSH);
    char key = 0;
    while (::read(fd, &key, 1) < 0 && errno == EINTR) {
    }
    ::tcflush(fd, TCIFLUSH);
}

}  // namespace datconv::terminal_io
