// Deterministic sample files in the old format, for the demo, the tests and
// the benchmarks: plausible address records and free text with the bytes a
// real comm.dat holds (CR LF line ends, indentation, accented letters, the
// odd tilde or tab, empty notes).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace datconv::sample {

struct SampleFiles {
    std::vector<std::uint8_t> data;  // records * 518 bytes
    std::vector<std::uint8_t> comm;  // records * 802 bytes
};

SampleFiles makeSample(int records, std::uint32_t seed = 1);

// Writes data.dat and comm.dat into directory (which must exist).
// Returns false when a file cannot be written.
bool writeSample(const std::string& directory, int records, std::uint32_t seed = 1);

}  // namespace datconv::sample
