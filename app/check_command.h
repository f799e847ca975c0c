// datconv --check: what a run would do and what the conversion would drop,
// printed as plain lines, with nothing changed.
#pragma once

#include <cstdio>
#include <optional>
#include <string>

#include "platform/disk.h"

namespace datconv {

// Enters directory (when given), reports to out and returns the exit status:
// 0 when a run would convert, 255 when it would be refused, 1 when out (the
// program's standard output) could not take the report.
int runCheck(Disk& disk, const std::optional<std::string>& directory, std::FILE* out);

}  // namespace datconv
