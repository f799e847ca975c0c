#include "conversion/working_directory.h"

#include <cerrno>
#include <unistd.h>

#include "conversion/fail_run.h"
#include "conversion/failure_messages.h"

namespace datconv {
namespace {

// 0 or the errno.
int changeDirectory(const std::string& dir) { return ::chdir(dir.c_str()) == 0 ? 0 : errno; }

// ENOENT and ENOTDIR read as for a name to open: a missing directory.
std::string_view messageFor(int err) { return failureMessage(FileOp::open, err); }

}  // namespace

std::string_view enterDirectory(const std::string& dir) {
    int err = changeDirectory(dir);
    return err == 0 ? std::string_view() : messageFor(err);
}

void enterDirectoryOrFail(const std::string& dir) {
    if (int err = changeDirectory(dir))
        failRun(messageFor(err), passSite(PassStep::directory), systemFailure(dir, "cannot enter the directory", err));
}

}  // namespace datconv
