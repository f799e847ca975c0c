// How the program ends after a failure: the report, and the exit status.
#pragma once

#include "pass/failure.h"

namespace datconv {

class Display;

// Writes the report to standard output (and, when standard output is not a
// terminal, the failure line to standard error, unless both are the same
// file), waits for a key when both standard input and output are the
// terminal (through display when there is one and it waits in its own
// way), and returns the exit status, 255, for main to return. The display
// leaves its last line to the report. The files are closed already:
// each closed as the failure left its scope.
int failRun(const Failure& failure, Display* display = nullptr);

}  // namespace datconv
