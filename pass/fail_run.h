// The failure report that ends the program when any operation fails.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/disk.h"
#include "pass/failure_messages.h"

namespace datconv {

// Where a failure happened, shown as «in module NAME at address SSSS:OOOO».
// module: eight characters naming the component. segment and offset: see
// fileSite and passSite, the only two kinds of site. Every number below is
// part of the report users read and look up: each is written out, never
// taken from the order of an enum or of the files' opening.
struct FailureSite {
    std::string_view module;
    std::uint16_t segment;
    std::uint16_t offset;
};

// The file of a RECFILES address, the high byte of the segment.
enum class FileUnit : std::uint8_t {
    name = 0,  // an operation on a name: create, delete, rename, status, lock, listing
    work = 1,  // data.tmp
    data = 2,  // data.dat
    comm = 3,  // comm.dat
};

// The operation of a RECFILES address, the low byte of the segment.
constexpr std::uint8_t operationNumber(DiskOp op) {
    switch (op) {
    case DiskOp::create: return 1;
    case DiskOp::open: return 2;
    case DiskOp::read: return 3;
    case DiskOp::write: return 4;
    case DiskOp::sync: return 5;
    case DiskOp::close: return 6;
    case DiskOp::remove: return 7;
    case DiskOp::rename: return 8;
    case DiskOp::permissions: return 9;
    case DiskOp::status: return 10;
    case DiskOp::lock: return 11;
    case DiskOp::find: return 12;   // listing the directory
    case DiskOp::owner: return 13;
    case DiskOp::enter: return 2;   // reported as a step of the pass; opening a directory
    }
    return 0;
}

// A file operation, module RECFILES: the unit in the high byte of the
// segment, the operation's number in the low byte; the offset is the record
// read or written, or 0.
FailureSite fileSite(FileUnit unit, DiskOp op, std::int64_t recordNumber = 0);

// A check of the pass itself, module CONVPASS: the step is the segment.
enum class PassStep : std::uint16_t {
    lock = 1,      // another run holds the directory
    find = 2,      // neither old file present
    spelling = 3,  // an old file under two spellings
    count = 4,     // the record count beyond the limit (offset: the count, at most FFFF)
    records = 5,   // data.dat longer than the count (offset: the count)
    workFile = 6,  // data.tmp is no longer the file this run wrote
    replace = 7,   // a read-only old file
    directory = 8, // the directory named on the command line cannot be entered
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

// text is «ACTION: » followed by the system's own text for the error
// (Disk::errorText), or ACTION alone when the system gave none.
FailureDetail systemFailure(std::string file, std::string_view action, std::string_view systemText);

// The standard-error line, newline included.
std::string failureLine(std::string_view message, const FailureDetail& detail);

// The report's text: CR LF, message, « in module », name, « at address »,
// SSSS:OOOO in upper-case hex, CR LF.
std::string failureReport(std::string_view message, const FailureSite& site);

// While one exists, its action runs once, just before a report is written:
// the screen uses it to bring the terminal up to date so that the report
// lands below what it shows. The latest one made is the one that runs.
class BeforeReport {
public:
    explicit BeforeReport(std::function<void()> action, std::function<bool()> waitForKey = {});
    ~BeforeReport();
    BeforeReport(const BeforeReport&) = delete;
    BeforeReport& operator=(const BeforeReport&) = delete;

    // Runs the latest one's action, once (failRun calls it).
    static void runLatest();
    // The latest one's key wait; false when it has none.
    static bool waitForKey();

private:
    std::function<void()> action_;
    std::function<bool()> waitForKey_;
    BeforeReport* previous_;
};

// op failing with error from disk: the operation's message for the cause,
// the RECFILES address of unit, and «FILE: ACTION: the system's text».
[[noreturn]] void failDiskOp(Disk& disk, FileUnit unit, DiskOp op, const DiskError& error, std::string file,
                             std::string_view action, std::int64_t recordNumber = 0);

// Writes the report to standard output (and, when standard output is not a
// terminal, the failure line to standard error, unless both are the same
// file), closes every open record file, waits for a key when both standard
// input and output are the terminal, and ends the program with exit status
// 255.
[[noreturn]] void failRun(std::string_view message, const FailureSite& site, const FailureDetail& detail = {});

}  // namespace datconv
