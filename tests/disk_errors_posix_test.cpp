// POSIX errno values as causes, and so as the report's messages. Where the
// same errno means different things, the operation decides.
#include <gtest/gtest.h>

#include <cerrno>
#include <string_view>

#include "pass/disk_messages.h"
#include "platform/disk.h"

namespace datconv {
namespace {

TEST(PosixDiskErrors, EachErrnoInItsOperationGivesTheDosMessage) {
    struct Row {
        DiskOp op;
        int err;
        DiskCause cause;
        std::string_view message;
    };
    for (const Row& row : {
             // Open creates a missing file: what is missing is the directory.
             Row{DiskOp::open, ENOENT, DiskCause::pathNotFound, "Path not found"},
             Row{DiskOp::create, ENOENT, DiskCause::pathNotFound, "Path not found"},
             Row{DiskOp::lock, ENOENT, DiskCause::pathNotFound, "Path not found"},
             Row{DiskOp::find, ENOENT, DiskCause::pathNotFound, "Path not found"},
             Row{DiskOp::remove, ENOENT, DiskCause::fileNotFound, "File not found"},
             Row{DiskOp::rename, ENOENT, DiskCause::fileNotFound, "File not found"},
             Row{DiskOp::remove, ENOTDIR, DiskCause::fileNotFound, "File not found"},
             Row{DiskOp::open, ENOTDIR, DiskCause::pathNotFound, "Path not found"},
             Row{DiskOp::open, ENAMETOOLONG, DiskCause::pathNotFound, "Path not found"},
             // No room for data, or for one more name in the directory.
             Row{DiskOp::write, ENOSPC, DiskCause::diskFull, "Disk full"},
             Row{DiskOp::sync, EDQUOT, DiskCause::diskFull, "Disk full"},
             Row{DiskOp::close, ENOSPC, DiskCause::diskFull, "Disk full"},
             Row{DiskOp::create, ENOSPC, DiskCause::tooManyFiles, "Too many files"},
             Row{DiskOp::rename, EDQUOT, DiskCause::tooManyFiles, "Too many files"},
             Row{DiskOp::write, EIO, DiskCause::deviceFault, "Device fault"},
             Row{DiskOp::sync, EIO, DiskCause::deviceFault, "Device fault"},
             Row{DiskOp::read, EIO, DiskCause::ioError, "Device I/O error"},
             Row{DiskOp::open, EACCES, DiskCause::accessDenied, "Path/File access error"},
             Row{DiskOp::remove, EPERM, DiskCause::accessDenied, "Path/File access error"},
             Row{DiskOp::open, EISDIR, DiskCause::accessDenied, "Path/File access error"},
             Row{DiskOp::open, ELOOP, DiskCause::accessDenied, "Path/File access error"},
             Row{DiskOp::write, EROFS, DiskCause::writeProtected, "Permission denied"},
             Row{DiskOp::open, ETXTBSY, DiskCause::sharingViolation, "Permission denied"},
             Row{DiskOp::remove, EBUSY, DiskCause::sharingViolation, "Permission denied"},
             Row{DiskOp::lock, EWOULDBLOCK, DiskCause::sharingViolation, "Permission denied"},
             Row{DiskOp::create, EEXIST, DiskCause::alreadyExists, "File already exists"},
             Row{DiskOp::rename, ENOTEMPTY, DiskCause::alreadyExists, "File already exists"},
             Row{DiskOp::rename, EXDEV, DiskCause::acrossDisks, "Rename across disks"},
             Row{DiskOp::open, EMFILE, DiskCause::tooManyFiles, "Too many files"},
             Row{DiskOp::open, ENFILE, DiskCause::tooManyFiles, "Too many files"},
             Row{DiskOp::write, EFBIG, DiskCause::diskFull, "Disk full"},
             Row{DiskOp::open, ENOMEDIUM, DiskCause::notReady, "Disk not ready"},
             Row{DiskOp::open, ENXIO, DiskCause::noDevice, "Device unavailable"},
             Row{DiskOp::open, ENODEV, DiskCause::noDevice, "Device unavailable"},
             Row{DiskOp::read, EMEDIUMTYPE, DiskCause::badMedium, "Disk-media error"},
             // The file system cannot lock or sync a directory: the caller
             // decides whether that matters.
             Row{DiskOp::lock, ENOLCK, DiskCause::unsupported, "Device I/O error"},
             Row{DiskOp::lock, EOPNOTSUPP, DiskCause::unsupported, "Device I/O error"},
             Row{DiskOp::sync, EINVAL, DiskCause::unsupported, "Device I/O error"},
             Row{DiskOp::rename, EINVAL, DiskCause::other, "Illegal function call"},
             Row{DiskOp::rename, ENOMEM, DiskCause::other, "Illegal function call"},
             Row{DiskOp::write, ENOMEM, DiskCause::other, "Device I/O error"},
             // Interrupted: the caller repeats the call.
             Row{DiskOp::read, EINTR, DiskCause::interrupted, "Device I/O error"},
             Row{DiskOp::write, EINTR, DiskCause::interrupted, "Device I/O error"},
         }) {
        DiskCause cause = causeOf(row.op, row.err);
        EXPECT_EQ(cause, row.cause) << "op " << static_cast<int>(row.op) << " errno " << row.err;
        EXPECT_EQ(failureMessage(row.op, cause), row.message)
            << "op " << static_cast<int>(row.op) << " errno " << row.err;
    }
    EXPECT_EQ(causeOf(DiskOp::read, 0), DiskCause::none);
}

}  // namespace
}  // namespace datconv
