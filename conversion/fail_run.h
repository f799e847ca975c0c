// The failure report that ends the program when any operation fails.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "conversion/failure_messages.h"

namespace datconv {

// Where a failure happened, shown as «in module NAME at address SSSS:OOOO».
// module: eight characters naming the component. segment and offset: see
// fileSite and passSite, the only two kinds of site.
struct FailureSite {
    std::string_view module;
    std::uint16_t segment;
    std::uint16_t offset;
};

// A file operation, module RECFILES: the record file's unit in the high byte
// of the segment (1 data.tmp, 2 data.dat, 3 comm.dat as the pass opens them;
// 0 an operation on a name), the operation's number (FileOp) in the low
// byte; the offset is the record read or written, or 0.
FailureSite fileSite(int unit, FileOp op, std::int64_t recordNumber = 0);

// A check of the pass itself, module CONVPASS: the step is the segment.
enum class PassStep : std::uint16_t {
    lock = 1,      // another run holds the directory
    find = 2,      // neither old file present
    spelling = 3,  // an old file under two spellings
    count = 4,     // the record count beyond the limit (offset: the count, at most FFFF)
    records = 5,   // data.dat longer than the count (offset: the count)
    workFile = 6,  // data.tmp is no longer the file this run wrote
    replace = 7,   // a read-only old file
};
FailureSite passSite(PassStep step, std::int64_t value = 0);

// What went wrong in the words of a Unix tool, for the one line written to
// standard error when standard output is not a terminal:
// «datconv: FILE: TEXT», or «datconv: TEXT» when file is empty. An empty
// text stands for the report's message.
struct FailureDetail {
    std::string file;
    std::string text;
};

// text is «ACTION: » followed by the system's own text for err (positive).
FailureDetail systemFailure(std::string file, std::string_view action, int err);

// The standard-error line, newline included.
std::string failureLine(std::string_view message, const FailureDetail& detail);

// The report's text: CR LF, message, « in module », name, « at address »,
// SSSS:OOOO in upper-case hex, CR LF.
std::string failureReport(std::string_view message, const FailureSite& site);

// Called once, just before the report is written: the screen uses it to bring
// the terminal up to date so that the report lands below what it shows.
using BeforeReportHook = void (*)();
void setBeforeReportHook(BeforeReportHook hook);

// Writes the report to standard output (and, when standard output is not a
// terminal, the failure line to standard error, unless both are the same
// file), closes every open record file, waits for a key when both standard
// input and output are the terminal, and ends the program with exit status
// 255.
[[noreturn]] void failRun(std::string_view message, const FailureSite& site, const FailureDetail& detail = {});

}  // namespace datconv
