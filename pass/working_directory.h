// The directory a run works in: the files are found there by their plain
// names, so the program enters it before anything else.
#pragma once

#include <string>
#include <string_view>

#include "platform/disk.h"

namespace datconv {

// Makes dir the current directory. Returns the failure message (empty when
// entered): "Path not found" for a name that does not exist or is not a
// directory, "Path/File access error" for one that may not be entered.
std::string_view enterDirectory(Disk& disk, const std::string& dir);

// The same, but a failure ends the program through failRun (module
// CONVPASS, step 8).
void enterDirectoryOrFail(Disk& disk, const std::string& dir);

}  // namespace datconv
