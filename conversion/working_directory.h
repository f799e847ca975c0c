// The directory a run works in: the files are found there by their plain
// names, so the program enters it before anything else.
#pragma once

#include <string>
#include <string_view>

#include "conversion/fail_run.h"

namespace datconv {

// Where a directory that cannot be entered is reported: the first step of a
// run, before any file is looked at.
inline constexpr FailureSite kEnterDirectorySite{"CONVPASS", 0x0001, 0};

// Makes dir the current directory. Returns the failure message (empty when
// entered): "Path not found" for a name that does not exist or is not a
// directory, "Path/File access error" for one that may not be entered.
std::string_view enterDirectory(const std::string& dir);

}  // namespace datconv
