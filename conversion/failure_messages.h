// The failure messages of the program and the one table that turns an errno
// of a file operation into one of them.
#pragma once

#include <cstdint>
#include <string_view>

namespace datconv {

namespace msg {
inline constexpr std::string_view badRecordNumber = "Bad record number";
inline constexpr std::string_view diskFull = "Disk full";
inline constexpr std::string_view overflow = "Overflow";
inline constexpr std::string_view fileNotFound = "File not found";
inline constexpr std::string_view fileAlreadyExists = "File already exists";
inline constexpr std::string_view pathNotFound = "Path not found";
inline constexpr std::string_view renameAcrossDisks = "Rename across disks";
inline constexpr std::string_view illegalFunctionCall = "Illegal function call";
inline constexpr std::string_view accessError = "Path/File access error";
inline constexpr std::string_view permissionDenied = "Permission denied";
inline constexpr std::string_view tooManyFiles = "Too many files";
inline constexpr std::string_view diskNotReady = "Disk not ready";
inline constexpr std::string_view deviceUnavailable = "Device unavailable";
inline constexpr std::string_view diskMediaError = "Disk-media error";
inline constexpr std::string_view deviceFault = "Device fault";
inline constexpr std::string_view deviceIoError = "Device I/O error";
inline constexpr std::string_view moreDataRecords = "data.dat has more records than comm.dat";
}  // namespace msg

// What was being done when errno came back; the same errno can mean
// different things (ENOENT: a missing file to delete, a missing directory
// to create in). The values are the operation's number in a failure
// report's address.
enum class FileOp : std::uint8_t {
    create = 1,
    open = 2,
    read = 3,
    write = 4,
    sync = 5,
    close = 6,
    remove = 7,
    rename = 8,
    chmod = 9,
    stat = 10,
    lock = 11,   // the run's lock on its directory
    list = 12,   // listing the directory's names
    chown = 13,
};

// The message for err (a positive errno) failing op.
std::string_view failureMessage(FileOp op, int err);

}  // namespace datconv
