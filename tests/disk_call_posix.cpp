// datconv-disk-call CALL...: makes these calls of one system disk in order
// and prints the outcome of each as "CAUSE CODE" (DiskCause as a number,
// then errno), for tests that steer the system calls beneath it with the
// preloaded call interposer. A CALL is one of
//   replace FROM TO | remove NAME | lock DIRECTORY | unlock | enter DIRECTORY | sync DIRECTORY |
//   find DIRECTORY NAME
// where unlock gives back the lock taken last, and find prints the
// spellings of NAME it found after the outcome, in the order listed.
#include <cstdio>
#include <string>

#include "platform/disk.h"

int main(int argc, char** argv) {
    datconv::SystemDisk disk;
    datconv::FileHandle lock;
    int i = 1;
    // The argument after the call's name, k of them counted from 1.
    auto operand = [&](int k) { return std::string(argv[i + k]); };
    auto has = [&](int k) { return i + k < argc; };
    auto usage = [] {
        std::fputs(
            "Usage: datconv-disk-call CALL..., a CALL one of replace FROM TO | remove NAME | "
            "lock DIRECTORY | unlock | enter DIRECTORY | sync DIRECTORY | find DIRECTORY NAME\n",
            stderr);
        return 2;
    };
    if (argc < 2) return usage();
    while (i < argc) {
        const std::string op = argv[i];
        datconv::DiskError e;
        int used = 0;
        std::string found;
        if (op == "replace" && has(2)) {
            e = disk.replace(operand(1), operand(2));
            used = 2;
        } else if (op == "remove" && has(1)) {
            e = disk.remove(operand(1));
            used = 1;
        } else if (op == "lock" && has(1)) {
            auto r = disk.lockDirectory(operand(1));
            e = r.error;
            lock = r.value;
            used = 1;
        } else if (op == "unlock" && lock.valid()) {
            e = disk.close(lock);
            lock = {};
        } else if (op == "enter" && has(1)) {
            e = disk.enterDirectory(operand(1));
            used = 1;
        } else if (op == "sync" && has(1)) {
            e = disk.syncDirectory(operand(1));
            used = 1;
        } else if (op == "find" && has(2)) {
            auto r = disk.findNames(operand(1), {operand(2)});
            e = r.error;
            if (r.ok())
                for (const std::string& name : r.value.at(0)) found += " " + name;
            used = 2;
        } else {
            return usage();
        }
        std::printf("%d %ld%s\n", static_cast<int>(e.cause), e.code, found.c_str());
        i += 1 + used;
    }
    return 0;
}
