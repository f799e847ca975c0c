// The program's command line: what it asks for, and the texts that answer
// the requests that need no files (help, version, a usage error).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace datconv {

struct CommandLine {
    enum class Action {
        convert,  // convert the files of directory
        check,  // report what a conversion of directory would do
        show,  // show record of directory's comm.dat before and after conversion
        print,  // write text to standard output (or error) and exit with exitStatus
    };
    Action action = Action::convert;
    std::optional<std::string> directory;  // none: the current directory
    std::int64_t record = 0;  // for show: 1 to kMaxRecordCount
    std::string text;
    bool toStandardError = false;
    int exitStatus = 0;
};

// args without the program name. Read left to right: the first of --help,
// --version or an argument not understood decides; at most one DIR, and
// at most one of --check and --show N.
CommandLine parseCommandLine(std::span<const std::string_view> args);
CommandLine parseCommandLine(int argc, const char* const* argv);

// The --help text: at most 24 lines of at most 79 columns.
std::string_view usageText();

}  // namespace datconv
