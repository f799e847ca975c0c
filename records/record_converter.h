// Conversion of one record: cleaning the free text of a comm record and
// assembling the new data record from the old one and that text.
#pragma once

#include <string>
#include <string_view>

#include "records/record_layouts.h"

namespace datconv {

// Overwrites every byte of target equal to find[0] with replacement[0].
// Does nothing when any of the three strings is empty; never changes the
// target's length. Only the tests' literal model uses it (tests/literal_model.h).
void ReplaceChar(std::string& target, std::string_view find, std::string_view replacement);

// The number of leading spaces (0x20 only) of bytes: what the cleaning and
// the line cut trim.
std::size_t leadingSpaces(std::span<const std::uint8_t> bytes);

// Stateless: the same input always gives the same output.
class RecordConverter {
public:
    // Trims leading and trailing spaces (0x20 only), then turns every byte in
    // 1-31 and 126-255 into a space, and pads the result back to 800 bytes
    // with spaces. Byte 0 is kept: text read past the end of comm.dat stays
    // NUL, as the newer application expects.
    CommText cleanCommText(std::span<const std::uint8_t, kCommTextLength> text) const;
    // The same into out, which may be text itself (the record is cleaned in
    // place, without a copy).
    void cleanCommText(std::span<const std::uint8_t, kCommTextLength> text,
                       std::span<std::uint8_t, kCommTextLength> out) const;

    // The old record byte for byte, then 16 lines cut from the cleaned text
    // (each trimmed of spaces and padded to 49), then 9 blank lines.
    // Line k >= 2 starts at 0-based position 50*(k-1)-1 (49, 99, ...), so one
    // character between lines and the last two of the text are not carried.
    NewDataRecord buildNewRecord(const OldDataRecord& oldRecord,
                                 std::span<const std::uint8_t, kCommTextLength> cleanedText) const;
    // The same into out: every byte of out is set.
    void buildNewRecord(const OldDataRecord& oldRecord, std::span<const std::uint8_t, kCommTextLength> cleanedText,
                        NewDataRecord& out) const;
    // The same on the records' bytes wherever they lie (a file's read window,
    // its buffer of writes), so that no record is copied on the way.
    void buildNewRecord(std::span<const std::uint8_t, OldDataRecord::size> oldRecord,
                        std::span<const std::uint8_t, kCommTextLength> cleanedText,
                        std::span<std::uint8_t, NewDataRecord::size> out) const;

    // buildNewRecord(oldRecord, cleanCommText(text), out) in one step, byte
    // for byte, from the comm record's raw text: what the pass does for each
    // record. No cleaned copy of the text is made; out may not overlap
    // either input. On x86-64 the build for the CPU runs (below).
    void convertRecord(std::span<const std::uint8_t, OldDataRecord::size> oldRecord,
                       std::span<const std::uint8_t, kCommTextLength> text,
                       std::span<std::uint8_t, NewDataRecord::size> out) const;
};

// RecordConverter::convertRecord as built for each instruction set, so that
// the tests check every build: without SSE2, as targets without it build
// it; and on x86-64, where convertRecord picks between them by the CPU,
// with SSE2, which every x86-64 has, and with AVX2 and vectors of 32 bytes,
// which only a CPU for which cpuHasAvx2() holds may run.
void convertRecordPortable(std::span<const std::uint8_t, OldDataRecord::size> oldRecord,
                           std::span<const std::uint8_t, kCommTextLength> text,
                           std::span<std::uint8_t, NewDataRecord::size> out);
#if defined(__x86_64__)
void convertRecordSse2(std::span<const std::uint8_t, OldDataRecord::size> oldRecord,
                       std::span<const std::uint8_t, kCommTextLength> text,
                       std::span<std::uint8_t, NewDataRecord::size> out);
void convertRecordAvx2(std::span<const std::uint8_t, OldDataRecord::size> oldRecord,
                       std::span<const std::uint8_t, kCommTextLength> text,
                       std::span<std::uint8_t, NewDataRecord::size> out);
// Whether the CPU, and the system for it, runs AVX2 instructions.
bool cpuHasAvx2();
#endif

}  // namespace datconv
