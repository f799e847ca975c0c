// The report's message for a failed disk operation: one table for every
// platform, from the portable cause.
#pragma once

#include <string_view>

#include "platform/disk.h"

namespace datconv {

// The message for op failing with cause (not DiskCause::none).
std::string_view failureMessage(DiskOp op, DiskCause cause);

}  // namespace datconv
