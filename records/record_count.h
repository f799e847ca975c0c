// How many records a run converts: comm.dat's records decide.
#pragma once

#include <cstdint>

namespace datconv {

// comm.dat's length over 802, rounded to nearest with ties to even (a stray
// fragment or a DOS end-of-file byte at the end is not a record). Counts
// above kMaxRecordCount are refused by the pass.
std::int64_t recordCountFor(std::int64_t commLength);
inline constexpr std::int64_t kMaxRecordCount = 32766;

}  // namespace datconv
