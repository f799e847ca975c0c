#include "records/record_count.h"

#include "records/record_layouts.h"

namespace datconv {

std::int64_t recordCountFor(std::int64_t commLength) {
    const std::int64_t L = CommRecord::size;
    std::int64_t q = commLength / L;
    std::int64_t twiceRest = 2 * (commLength % L);
    if (twiceRest > L || (twiceRest == L && q % 2 == 1)) ++q;
    return q;
}

}  // namespace datconv
