// Win32 error codes as causes, and so as the report's messages. The
// system's codes are the DOS codes, each with the message DOS gave it.
#include <gtest/gtest.h>

#include <windows.h>

#include <string_view>

#include "pass/disk_messages.h"
#include "platform/disk.h"

namespace datconv {
namespace {

TEST(Win32DiskErrors, EachDosCodeGivesItsDosMessage) {
    struct Row {
        long code;
        std::string_view message;
    };
    for (const Row& row : {
             // clang-format off
             Row{2, "File not found"},          Row{3, "Path not found"},
             Row{4, "Too many files"},          Row{5, "Path/File access error"},
             Row{15, "Device unavailable"},     Row{20, "Device unavailable"},
             Row{17, "Rename across disks"},    Row{19, "Permission denied"},
             Row{21, "Disk not ready"},         Row{23, "Disk-media error"},
             Row{26, "Disk-media error"},       Row{27, "Disk-media error"},
             Row{29, "Device fault"},           Row{30, "Device I/O error"},
             Row{31, "Device I/O error"},       Row{32, "Permission denied"},
             Row{33, "Permission denied"},      Row{39, "Disk full"},
             Row{112, "Disk full"},             Row{80, "File already exists"},
             Row{183, "File already exists"},   Row{123, "Path not found"},
             Row{206, "Path not found"},        Row{145, "File already exists"},
             // clang-format on
         }) {
        for (DiskOp op : {DiskOp::open, DiskOp::create, DiskOp::write, DiskOp::rename}) {
            EXPECT_EQ(failureMessage(op, causeOf(op, row.code)), row.message)
                << "code " << row.code << " op " << static_cast<int>(op);
        }
    }
}

TEST(Win32DiskErrors, MissingNamesDependOnWhatWasBeingDone) {
    // A file to delete is not found wherever it is missing; a directory to
    // lock or list that is missing is a path not found.
    EXPECT_EQ(causeOf(DiskOp::remove, ERROR_PATH_NOT_FOUND), DiskCause::fileNotFound);
    EXPECT_EQ(causeOf(DiskOp::remove, ERROR_FILE_NOT_FOUND), DiskCause::fileNotFound);
    EXPECT_EQ(causeOf(DiskOp::lock, ERROR_FILE_NOT_FOUND), DiskCause::pathNotFound);
    EXPECT_EQ(causeOf(DiskOp::find, ERROR_FILE_NOT_FOUND), DiskCause::pathNotFound);
    EXPECT_EQ(causeOf(DiskOp::rename, ERROR_FILE_NOT_FOUND), DiskCause::fileNotFound);
}

TEST(Win32DiskErrors, UnnamedCodesAreAnIllegalRenameOrADeviceError) {
    EXPECT_EQ(causeOf(DiskOp::open, ERROR_SUCCESS), DiskCause::none);
    EXPECT_EQ(causeOf(DiskOp::lock, ERROR_NOT_SUPPORTED), DiskCause::unsupported);
    EXPECT_EQ(failureMessage(DiskOp::rename, causeOf(DiskOp::rename, ERROR_INVALID_PARAMETER)),
              "Illegal function call");
    EXPECT_EQ(failureMessage(DiskOp::write, causeOf(DiskOp::write, ERROR_INVALID_PARAMETER)), "Device I/O error");
}

}  // namespace
}  // namespace datconv
