#include "app/output_status.h"

#include <cerrno>
#include <cstring>

namespace datconv {

// 1, the usual status of a tool that could not do its work: 255 already
// says that a run would be refused and 2 that the command line was wrong,
// and a lost report is neither.
int finishOutput(std::FILE* out, int status, std::FILE* err) {
    errno = 0;
    if (std::fflush(out) == 0 && !std::ferror(out)) return status;
    // The error of the write that failed, which a later flush may not repeat.
    const int cause = errno;
    std::fprintf(err, "datconv: standard output: %s\n", cause ? std::strerror(cause) : "write error");
    return 1;
}

}  // namespace datconv
