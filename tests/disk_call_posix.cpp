// datconv-disk-call replace FROM TO | remove NAME: makes that one call of the
// system disk and prints its outcome as "CAUSE CODE" (DiskCause as a number,
// then errno), for tests that steer the system calls beneath it with the
// preloaded call interposer.
#include <cstdio>
#include <string>

#include "platform/disk.h"

int main(int argc, char** argv) {
    datconv::SystemDisk disk;
    const std::string op = argc > 1 ? argv[1] : "";
    datconv::DiskError e;
    if (op == "replace" && argc == 4) {
        e = disk.replace(argv[2], argv[3]);
    } else if (op == "remove" && argc == 3) {
        e = disk.remove(argv[2]);
    } else {
        std::fputs("Usage: datconv-disk-call replace FROM TO | remove NAME\n", stderr);
        return 2;
    }
    std::printf("%d %ld\n", static_cast<int>(e.cause), e.code);
    return 0;
}
