// Reads a file's records once from start to end, for looking only: opened
// read-only, through a buffer of a fixed size whatever the file's length.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "pass/failure.h"
#include "platform/disk.h"

namespace datconv {

// Calls each(n, record) for records first to last of recordLength bytes; the
// part of a record past the end of the file is zero bytes, as a run reads
// it. Returns what stopped it as a failure to read the file unit's record
// being read (the first one when the file cannot be opened).
[[nodiscard]] std::optional<Failure> readRecords(
    Disk& disk, const std::string& name, FileUnit unit, std::size_t recordLength, std::int64_t last,
    const std::function<void(std::int64_t, std::span<const std::uint8_t>)>& each, std::int64_t first = 1);

}  // namespace datconv
