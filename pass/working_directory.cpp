#include "pass/working_directory.h"

#include "pass/disk_messages.h"
#include "pass/fail_run.h"

namespace datconv {

std::string_view enterDirectory(Disk& disk, const std::string& dir) {
    DiskError e = disk.enterDirectory(dir);
    return e ? failureMessage(DiskOp::enter, e.cause) : std::string_view();
}

void enterDirectoryOrFail(Disk& disk, const std::string& dir) {
    if (DiskError e = disk.enterDirectory(dir))
        failRun(failureMessage(DiskOp::enter, e.cause), passSite(PassStep::directory),
                systemFailure(dir, "cannot enter the directory", disk.errorText(e)));
}

}  // namespace datconv
