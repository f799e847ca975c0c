// What a command that only prints (--check, --help, --version) owes its
// caller: the output really written, or a failure said so.
#pragma once

#include <cstdio>

namespace datconv {

// Flushes out, the program's standard output. When a write to it failed,
// now or earlier, says so in one line on err, standard error («datconv:
// standard output: No space left on device») and returns 1; status
// otherwise.
int finishOutput(std::FILE* out, int status, std::FILE* err = stderr);

}  // namespace datconv
