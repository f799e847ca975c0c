// datconv: merges data.dat and comm.dat of the current directory into the
// newer data.dat layout.
#include <csignal>
#include <cstdio>
#include <cstring>

#include "conversion/conversion_pass.h"

#ifndef DATCONV_VERSION
#define DATCONV_VERSION "unknown"
#endif

namespace {

constexpr const char* kUsage =
    "Usage: datconv [--help | --version]\n"
    "\n"
    "Run with no arguments in the directory that holds data.dat (518-byte records)\n"
    "and comm.dat (802-byte records of text). Converts every record into the newer\n"
    "1743-byte layout by way of the work file data.tmp, then replaces data.dat with\n"
    "the converted file and deletes comm.dat. If anything fails, both old files are\n"
    "left as they were (or, once the replacement has begun, the new data.dat is\n"
    "complete) and the exit status is 255.\n";

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1) {
        if (argc == 2 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0)) {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
            std::puts("datconv " DATCONV_VERSION);
            return 0;
        }
        std::fputs(kUsage, stderr);
        return 2;
    }
    // Nothing may interrupt a run halfway: breaks are ignored, and standard
    // output is for display only, so a closed pipe there is no reason to stop.
    std::signal(SIGINT, SIG_IGN);
    std::signal(SIGQUIT, SIG_IGN);
    std::signal(SIGPIPE, SIG_IGN);

    datconv::ConversionPass pass;
    pass.run();
    return 0;
}
