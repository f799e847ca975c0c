// The directory a run works in: the files are found there by their plain
// names, so the program enters it before anything else.
#pragma once

#include <optional>
#include <string>

#include "pass/failure.h"
#include "platform/disk.h"

namespace datconv {

// Makes dir the current directory. The failure (module CONVPASS, step 8):
// "Path not found" for a name that does not exist or is not a directory,
// "Path/File access error" for one that may not be entered.
[[nodiscard]] std::optional<Failure> enterDirectory(Disk& disk, const std::string& dir);

}  // namespace datconv
