// The failure report: its text, its addresses, and what it may add.
#include "pass/failure.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace datconv {
namespace {

TEST(FailureReport, ExactTextAndAddresses) {
    EXPECT_EQ(failureReport("Disk full", fileSite(FileUnit::work, DiskOp::write, 0x2A)),
              "\r\nDisk full in module RECFILES at address 0104:002A\r\n");
    // The numbers users look up, whatever the order of the enums.
    const std::pair<DiskOp, int> ops[] = {
        {DiskOp::create, 1}, {DiskOp::open, 2},   {DiskOp::read, 3},   {DiskOp::write, 4},       {DiskOp::sync, 5},
        {DiskOp::close, 6},  {DiskOp::remove, 7}, {DiskOp::rename, 8}, {DiskOp::permissions, 9}, {DiskOp::status, 10},
        {DiskOp::lock, 11},  {DiskOp::find, 12},  {DiskOp::owner, 13},
    };
    for (auto [op, number] : ops) EXPECT_EQ(fileSite(FileUnit::name, op).segment, number);
    EXPECT_EQ(fileSite(FileUnit::data, DiskOp::read, 7).segment, 0x0203);
    EXPECT_EQ(fileSite(FileUnit::comm, DiskOp::close).segment, 0x0306);
    EXPECT_EQ(passSite(PassStep::count, 70000).offset, 0xFFFF);
    EXPECT_EQ(static_cast<int>(PassStep::directory), 8);
    EXPECT_EQ(static_cast<int>(PassStep::changed), 9);
}

// Every report must fit an 80-column line, with the longest module name
// and address.
TEST(FailureReport, EveryMessageFitsEightyColumns) {
    for (std::string_view m :
         {msg::badRecordNumber, msg::diskFull, msg::overflow, msg::fileNotFound, msg::fileAlreadyExists,
          msg::pathNotFound, msg::renameAcrossDisks, msg::illegalFunctionCall, msg::accessError, msg::permissionDenied,
          msg::tooManyFiles, msg::diskNotReady, msg::deviceUnavailable, msg::diskMediaError, msg::deviceFault,
          msg::deviceIoError, msg::moreDataRecords}) {
        std::string line = std::string(m) + " in module CONVPASS at address FFFF:FFFF";
        EXPECT_LE(line.size(), 80u) << line;
    }
    EXPECT_EQ(msg::moreDataRecords, "data.dat has more records than comm.dat");
}

// A failure that leaves work for the user says what, on a line of its own
// after the report; the line on standard error keeps to one line.
TEST(FailureReport, ANoteFollowsOnALineOfItsOwn) {
    const Failure plain{msg::accessError, fileSite(FileUnit::name, DiskOp::remove), {"comm.dat", "cannot delete"}};
    EXPECT_EQ(failureReport(plain), "\r\nPath/File access error in module RECFILES at address 0007:0000\r\n");
    Failure noted = plain;
    noted.note = "data.dat is converted; delete comm.dat, which is left over.";
    EXPECT_EQ(failureReport(noted),
              "\r\nPath/File access error in module RECFILES at address 0007:0000\r\n"
              "data.dat is converted; delete comm.dat, which is left over.\r\n");
    EXPECT_EQ(failureLine(noted.message, noted.detail), "datconv: comm.dat: cannot delete\n");
    EXPECT_EQ(failureLine(noted.message, {}), "datconv: Path/File access error\n");
}

}  // namespace
}  // namespace datconv
