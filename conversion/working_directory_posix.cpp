#include "conversion/working_directory.h"

#include <cerrno>
#include <unistd.h>

#include "conversion/failure_messages.h"

namespace datconv {

std::string_view enterDirectory(const std::string& dir) {
    if (::chdir(dir.c_str()) == 0) return {};
    // ENOENT and ENOTDIR read as for a name to open: a missing directory.
    return failureMessage(FileOp::open, errno);
}

}  // namespace datconv
