#include "app/command_line.h"

#include <vector>

#ifndef DATCONV_VERSION
#define DATCONV_VERSION "unknown"
#endif

namespace datconv {
namespace {

constexpr std::string_view kUsage =
    "Usage: datconv [DIR]          convert the files of DIR (default: here)\n"
    "       datconv --check [DIR]  show what a conversion would do; change nothing\n"
    "       datconv --help | --version\n"
    "\n"
    "Merges data.dat (518-byte records) and comm.dat (802-byte records of text)\n"
    "into a new data.dat of 1743-byte records by way of the work file data.tmp,\n"
    "then deletes comm.dat. Both names are found under any letter case.\n"
    "\n"
    "The cleaning of the text is lossy: bytes 1-31 and 126-255 (accented letters,\n"
    "line drawing, tabs, line ends) become spaces, the characters at 16 of the\n"
    "800 positions are dropped, and each line loses its leading spaces.\n"
    "Run datconv --check first to see what your files would lose.\n"
    "\n"
    "Exit status: 0  converted (with --check: a run would convert)\n"
    "             255  failed or refused, with a report on standard output such as\n"
    "                  \"Disk full in module RECFILES at address 0104:0011\"\n"
    "             2  usage error\n"
    "\n"
    "See datconv(1) for the files, the screen and the failure reports.\n";

CommandLine printed(std::string text, bool toStandardError, int exitStatus) {
    CommandLine c;
    c.action = CommandLine::Action::print;
    c.text = std::move(text);
    c.toStandardError = toStandardError;
    c.exitStatus = exitStatus;
    return c;
}

CommandLine notUnderstood(std::string_view arg) {
    std::string text = "datconv: unknown argument '";
    text.append(arg).append("'\n").append(kUsage);
    return printed(std::move(text), true, 2);
}

}  // namespace

std::string_view usageText() { return kUsage; }

CommandLine parseCommandLine(std::span<const std::string_view> args) {
    CommandLine result;
    for (std::string_view arg : args) {
        if (arg == "-h" || arg == "--help") return printed(std::string(kUsage), false, 0);
        if (arg == "--version") return printed("datconv " DATCONV_VERSION "\n", false, 0);
        if (arg == "--check") {
            result.action = CommandLine::Action::check;
        } else if (arg.starts_with("-") || result.directory) {
            // "--" too: a directory whose name starts with "-" is given as ./-name.
            return notUnderstood(arg);
        } else {
            result.directory = std::string(arg);
        }
    }
    return result;
}

CommandLine parseCommandLine(int argc, const char* const* argv) {
    std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    return parseCommandLine(args);
}

}  // namespace datconv
