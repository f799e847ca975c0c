// The failure messages of the program, as DOS programs gave them. The one
// table from a failed disk operation to its message is disk_messages.h.
#pragma once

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

}  // namespace datconv
