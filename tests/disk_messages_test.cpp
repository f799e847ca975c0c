// The one table from a portable cause to the report's message.
#include <gtest/gtest.h>

#include <string_view>

#include "pass/disk_messages.h"

namespace datconv {
namespace {

TEST(DiskMessages, EveryCauseHasItsDosMessage) {
    struct Row {
        DiskCause cause;
        std::string_view message;
    };
    for (const Row& row : {
             Row{DiskCause::fileNotFound, "File not found"},
             Row{DiskCause::pathNotFound, "Path not found"},
             Row{DiskCause::alreadyExists, "File already exists"},
             Row{DiskCause::accessDenied, "Path/File access error"},
             Row{DiskCause::sharingViolation, "Permission denied"},
             Row{DiskCause::writeProtected, "Permission denied"},
             Row{DiskCause::tooManyFiles, "Too many files"},
             Row{DiskCause::diskFull, "Disk full"},
             Row{DiskCause::acrossDisks, "Rename across disks"},
             Row{DiskCause::notReady, "Disk not ready"},
             Row{DiskCause::noDevice, "Device unavailable"},
             Row{DiskCause::badMedium, "Disk-media error"},
             Row{DiskCause::deviceFault, "Device fault"},
             Row{DiskCause::ioError, "Device I/O error"},
         }) {
        // The operation does not change these.
        for (DiskOp op : {DiskOp::create, DiskOp::open, DiskOp::write, DiskOp::remove, DiskOp::rename, DiskOp::lock})
            EXPECT_EQ(failureMessage(op, row.cause), row.message)
                << static_cast<int>(row.cause) << " op " << static_cast<int>(op);
    }
}

TEST(DiskMessages, AnUnnamedConditionIsAnIllegalRenameOrADeviceError) {
    for (DiskCause cause : {DiskCause::other, DiskCause::unsupported, DiskCause::interrupted}) {
        EXPECT_EQ(failureMessage(DiskOp::rename, cause), "Illegal function call");
        for (DiskOp op : {DiskOp::open, DiskOp::read, DiskOp::write, DiskOp::sync, DiskOp::remove, DiskOp::lock})
            EXPECT_EQ(failureMessage(op, cause), "Device I/O error");
    }
}

}  // namespace
}  // namespace datconv
