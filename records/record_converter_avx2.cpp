// convertRecordAvx2: the steps of RecordConverter::convertRecord built for
// AVX2, with vectors of 32 bytes, for the CPUs that have it. On other
// targets this file holds nothing.
#include "records/record_converter.h"

#if defined(__x86_64__)

#define DATCONV_STEPS_FOR_AVX2
#include "records/convert_steps.h"

namespace datconv {

// For AVX2 as the steps it calls, so that they are inlined into it.
[[gnu::target("avx2")]] void convertRecordAvx2(std::span<const std::uint8_t, OldDataRecord::size> oldRecord,
                                               std::span<const std::uint8_t, kCommTextLength> text,
                                               std::span<std::uint8_t, NewDataRecord::size> out) {
    convertRecordWith<Isa::avx2>(oldRecord.data(), text.data(), out.data());
}

}  // namespace datconv

#endif
