// A failure: what ended a run, as a value returned up to main, which alone
// reports it. Every number below is part of the report
// users read and look up: each is written out, never taken from the order of
// an enum or of the files' opening.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "pass/failure_messages.h"
#include "platform/disk.h"

namespace datconv {

// Where a failure happened, shown as «in module NAME at address SSSS:OOOO».
// module: eight characters naming the component. segment and offset: see
// fileSite and passSite, the only two kinds of site.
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

// What a failed operation is called: its number in a RECFILES address and
// the verb of the standard-error line. The one table of both.
struct DiskOpName {
    std::uint8_t number;
    std::string_view verb;
};

// clang-format off
constexpr DiskOpName diskOpName(DiskOp op) {
    switch (op) {
    case DiskOp::create:      return {1, "cannot create"};
    case DiskOp::open:        return {2, "cannot open"};
    case DiskOp::read:        return {3, "cannot read"};
    case DiskOp::write:       return {4, "cannot write"};
    case DiskOp::sync:        return {5, "cannot sync"};
    case DiskOp::close:       return {6, "cannot close"};
    case DiskOp::remove:      return {7, "cannot delete"};
    case DiskOp::rename:      return {8, "cannot rename"};
    case DiskOp::permissions: return {9, "cannot set permissions"};
    case DiskOp::status:      return {10, "cannot get status"};
    case DiskOp::lock:        return {11, "cannot lock"};
    case DiskOp::find:        return {12, "cannot list"};  // listing the directory
    case DiskOp::owner:       return {13, "cannot set owner"};
    case DiskOp::enter:       return {2, "cannot enter"};  // reported as a step of the pass; opening a directory
    }
    return {0, "cannot use"};
}
// clang-format on

// The operation of a RECFILES address, the low byte of the segment.
constexpr std::uint8_t operationNumber(DiskOp op) { return diskOpName(op).number; }

// A file operation, module RECFILES: the unit in the high byte of the
// segment, the operation's number in the low byte; the offset is the record
// read or written, or 0.
FailureSite fileSite(FileUnit unit, DiskOp op, std::int64_t recordNumber = 0);

// A check of the pass itself, module CONVPASS: the step is the segment.
enum class PassStep : std::uint16_t {
    lock = 1,  // another run holds the directory
    find = 2,  // neither old file present
    spelling = 3,  // an old file under two spellings
    count = 4,  // the record count beyond the limit (offset: the count, at most FFFF)
    records = 5,  // data.dat longer than the count (offset: the count)
    workFile = 6,  // data.tmp is no longer the file this run wrote
    replace = 7,  // a read-only old file
    directory = 8,  // the directory named on the command line cannot be entered
    changed = 9,  // an old file changed by another program during the run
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

// What ends a run: the report's message and address, and the line for
// standard error.
struct Failure {
    Failure(std::string_view m, FailureSite s, FailureDetail d = {}, std::string n = {})
        : message(m), site(s), detail(std::move(d)), note(std::move(n)) {}

    std::string_view message;
    FailureSite site;
    FailureDetail detail;
    // What is left for the user to do, when the failure leaves work behind
    // (a conversion that stands beside a file it no longer needs): a line
    // after the report. Empty for most failures.
    std::string note;
};

// op failing with error from disk: the operation's message for the cause,
// the RECFILES address of unit, and «FILE: ACTION: the system's text».
Failure diskFailure(Disk& disk, FileUnit unit, DiskOp op, const DiskError& error, std::string file,
                    std::string_view action, std::int64_t recordNumber = 0);

// An operation on a name failing with error: «FILE: VERB: the system's text».
Failure nameFailure(Disk& disk, DiskOp op, const DiskError& error, std::string name);

// Anything but a regular file where a record file should be.
Failure notARegularFile(FileUnit unit, std::string name);

// A value, or the failure that kept it from being made.
template <class T>
struct [[nodiscard]] Result {
    Result(T v) : value(std::move(v)) {}
    Result(Failure f) : failure(std::move(f)) {}
    bool ok() const { return !failure; }

    T value{};
    std::optional<Failure> failure;
};

// The standard-error line, newline included.
std::string failureLine(std::string_view message, const FailureDetail& detail);

// The report's text: CR LF, message, « in module », name, « at address »,
// SSSS:OOOO in upper-case hex, CR LF.
std::string failureReport(std::string_view message, const FailureSite& site);
// The same for a failure, its note (if any) on a line of its own after it.
std::string failureReport(const Failure& failure);

}  // namespace datconv
