#include "app/command_line.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "records/record_count.h"

#ifndef DATCONV_VERSION
#define DATCONV_VERSION "unknown"
#endif

namespace datconv {
namespace {

constexpr std::string_view kUsage =
    "Usage: datconv [DIR]           convert the files of DIR (default: here)\n"
    "       datconv --check [DIR]   show what a conversion would do; change nothing\n"
    "       datconv --show N [DIR]  show record N before and after; change nothing\n"
    "       datconv --help | --version\n"
    "\n"
    "Merges data.dat (518-byte records) and comm.dat (802-byte records of text)\n"
    "into a new data.dat of 1743-byte records by way of the work file data.tmp,\n"
    "then deletes comm.dat. Both names are found under any letter case.\n"
    "\n"
    "The cleaning of the text is lossy: bytes 1-31 and 126-255 (accented letters,\n"
    "line drawing, tabs, line ends) become spaces, the characters at 16 of the\n"
    "800 positions are dropped, and each line loses its leading spaces.\n"
    "Run datconv --check first to see what your files would lose, and --show N\n"
    "to see it in record N: ^ marks a character made a space, - one dropped\n"
    "(reverse video and red on a terminal); byte 0 shows as \xE2\x90\x80, 255 as \xE2\x8D\xBD, the\n"
    "others outside 32-126 as the PC draws them (code page 437).\n"
    "\n"
    "Exit status: 0  converted (with --check: a run would convert; --show: shown)\n"
    "             255  failed or refused, with a report on standard output such as\n"
    "                  \"Disk full in module RECFILES at address 0104:0011\"\n"
    "             2  usage error   1  the output could not be written\n"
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

// A record number as --show takes it: decimal digits only, 1 to the most a
// run converts.
std::optional<std::int64_t> recordNumber(std::string_view arg) {
    std::int64_t n = 0;
    for (char c : arg) {
        if (c < '0' || c > '9') return std::nullopt;
        n = std::min<std::int64_t>(n * 10 + (c - '0'), kMaxRecordCount + 1);
    }
    if (arg.empty() || n < 1 || n > kMaxRecordCount) return std::nullopt;
    return n;
}

CommandLine noRecordNumber(std::string_view arg, bool given) {
    std::string text = "datconv: --show needs a record number from 1 to " + std::to_string(kMaxRecordCount);
    if (given) text.append(", not '").append(arg).append("'");
    return printed(text + "\n", true, 2);
}

}  // namespace

std::string_view usageText() { return kUsage; }

CommandLine parseCommandLine(std::span<const std::string_view> args) {
    CommandLine result;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        if (arg == "-h" || arg == "--help") return printed(std::string(kUsage), false, 0);
        if (arg == "--version") return printed("datconv " DATCONV_VERSION "\n", false, 0);
        if (arg == "--check" && result.action != CommandLine::Action::show) {
            result.action = CommandLine::Action::check;
        } else if (arg == "--show" && result.action == CommandLine::Action::convert) {
            if (i + 1 == args.size()) return noRecordNumber({}, false);
            const std::optional<std::int64_t> n = recordNumber(args[++i]);
            if (!n) return noRecordNumber(args[i], true);
            result.action = CommandLine::Action::show;
            result.record = *n;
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
