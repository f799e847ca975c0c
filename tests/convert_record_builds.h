// Each build of RecordConverter::convertRecord's one step by itself, for the
// tests and the fuzz target to check one by one: the build convertRecord
// picks is only one of them on any CPU.
#pragma once

#include <ostream>
#include <vector>

#include "records/record_converter.h"

namespace datconv::test {

struct ConvertRecordBuild {
    const char* name;
    void (*convert)(std::span<const std::uint8_t, OldDataRecord::size> oldRecord,
                    std::span<const std::uint8_t, kCommTextLength> text,
                    std::span<std::uint8_t, NewDataRecord::size> out);
    bool needsAvx2;

    // Whether this CPU can run it.
    bool runsHere() const {
#if defined(__x86_64__)
        if (needsAvx2) return cpuHasAvx2();
#endif
        return true;
    }
};

inline void PrintTo(const ConvertRecordBuild& build, std::ostream* os) { *os << build.name; }

inline std::vector<ConvertRecordBuild> convertRecordBuilds() {
    std::vector<ConvertRecordBuild> builds{{"portable", convertRecordPortable, false}};
#if defined(__x86_64__)
    builds.push_back({"SSE2", convertRecordSse2, false});
    builds.push_back({"AVX2", convertRecordAvx2, true});
#endif
    return builds;
}

}  // namespace datconv::test
