#include "pass/working_directory.h"

#include "pass/disk_messages.h"

namespace datconv {

std::optional<Failure> enterDirectory(Disk& disk, const std::string& dir) {
    if (DiskError e = disk.enterDirectory(dir))
        return Failure{failureMessage(DiskOp::enter, e.cause), passSite(PassStep::directory),
                       systemFailure(dir, "cannot enter the directory", disk.errorText(e))};
    return {};
}

}  // namespace datconv
