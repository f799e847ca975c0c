#include "records/record_converter.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "records/convert_steps.h"

// The C library's record of the CPU, where it keeps one (cpuHasAvx2). The
// header is C's: its inline functions return _Bool, which C++ spells bool
// (GCC takes _Bool in C++ too, Clang does not).
#if defined(__x86_64__) && __has_include(<sys/platform/x86.h>)
#define _Bool bool
#include <sys/platform/x86.h>
#undef _Bool
#define DATCONV_CPU_FROM_LIBC 1
#endif

namespace datconv {
namespace {

// Bytes 1-31 and 126-255 become spaces: a byte is kept when it is 0 or in
// 32-125. Without a branch: the bytes are random in some texts.
[[gnu::always_inline]] constexpr std::uint8_t cleanByte(std::uint8_t c) {
    const unsigned kept = (static_cast<std::uint8_t>(c - kSpace) < 126 - kSpace) | (c == 0);
    return static_cast<std::uint8_t>(kSpace ^ ((c ^ kSpace) & (0u - kept)));
}

constexpr std::uint64_t kEightSpaces = 0x2020202020202020ull;

// Runs of spaces are long in this data (short notes padded to 800), so they
// are skipped eight bytes at a time, and the first other byte of a word is
// found from the bits that differ from eight spaces. Inline, so that each
// fixed width below (49, 800) gets a loop of its own.
inline std::size_t spacesAt(const std::uint8_t* p, std::size_t n) {
    std::size_t first = 0;
    for (; first + 8 <= n; first += 8) {
        std::uint64_t word;
        std::memcpy(&word, p + first, sizeof word);
        if (const std::uint64_t differ = word ^ kEightSpaces; differ != 0) {
            const int bit =
                std::endian::native == std::endian::little ? std::countr_zero(differ) : std::countl_zero(differ);
            return first + static_cast<std::size_t>(bit / 8);
        }
    }
    while (first < n && p[first] == kSpace) ++first;
    return first;
}

// Trimming both ends and then padding with spaces back to the full width
// puts back exactly the trailing spaces the trim took: so only the leading
// spaces need finding, and the result is the bytes after them followed by
// as many spaces.

// One line of the new record: the 49-byte slice without its leading spaces,
// padded with spaces. The usual cases (no leading space, all spaces) are
// copies of a fixed size, which the compiler turns into a few vector moves.
void storeLine(const std::uint8_t* slice, std::uint8_t* line) {
    constexpr std::size_t w = NewDataRecord::lineWidth;
    const std::size_t first = spacesAt(slice, w);
    if (first == 0) {
        std::memcpy(line, slice, w);
    } else if (first == w) {
        std::memset(line, kSpace, w);
    } else {
        std::memcpy(line, slice + first, w - first);
        std::memset(line + (w - first), kSpace, first);
    }
}

}  // namespace

std::size_t leadingSpaces(std::span<const std::uint8_t> bytes) { return spacesAt(bytes.data(), bytes.size()); }

void ReplaceChar(std::string& target, std::string_view find, std::string_view replacement) {
    if (find.empty() || replacement.empty() || target.empty()) return;
    std::replace(target.begin(), target.end(), find.front(), replacement.front());
}

CommText RecordConverter::cleanCommText(std::span<const std::uint8_t, kCommTextLength> text) const {
    CommText out;
    cleanCommText(text, out);
    return out;
}

void RecordConverter::cleanCommText(std::span<const std::uint8_t, kCommTextLength> text,
                                    std::span<std::uint8_t, kCommTextLength> out) const {
    const std::size_t first = textStartAt<kBaseIsa>(text.data());
    // Trimming comes first, so a control byte at either end survives the
    // trim and becomes a space in the result. The trailing spaces need no
    // trim: a space stays a space, and the padding would put them back.
    // The text after the leading spaces is moved and cleaned in one pass, a
    // block of 16 bytes at a time, each block read before it is written: out
    // may be text itself, and every read is at or after the bytes written
    // so far. The text's last block ends the moved part, overlapping the
    // block before it.
    const std::uint8_t* in = text.data();
    std::uint8_t* to = out.data();
    const std::size_t n = kCommTextLength - first;
    if (n >= sizeof(Vec)) {
        const Vec last = cleanVec(loadVec<Vec>(in + kCommTextLength - sizeof(Vec)));
        for (std::size_t i = 0; i + sizeof(Vec) <= n; i += sizeof(Vec))
            storeVec(to + i, cleanVec(loadVec<Vec>(in + first + i)));
        storeVec(to + n - sizeof last, last);
    } else {
        for (std::size_t i = 0; i < n; ++i) to[i] = cleanByte(in[first + i]);
    }
    std::memset(to + n, kSpace, first);
}

NewDataRecord RecordConverter::buildNewRecord(const OldDataRecord& oldRecord,
                                              std::span<const std::uint8_t, kCommTextLength> cleanedText) const {
    NewDataRecord rec;
    buildNewRecord(oldRecord, cleanedText, rec);
    return rec;
}

void RecordConverter::buildNewRecord(const OldDataRecord& oldRecord,
                                     std::span<const std::uint8_t, kCommTextLength> cleanedText,
                                     NewDataRecord& rec) const {
    buildNewRecord(oldRecord.bytes, cleanedText, rec.bytes);
}

void RecordConverter::buildNewRecord(std::span<const std::uint8_t, OldDataRecord::size> oldRecord,
                                     std::span<const std::uint8_t, kCommTextLength> cleanedText,
                                     std::span<std::uint8_t, NewDataRecord::size> out) const {
    copyBytes<OldDataRecord::size>(out.data(), oldRecord.data());
    for (std::size_t k = 1; k <= kTextLines; ++k) {
        storeLine(cleanedText.data() + NewDataRecord::textStart(k), out.data() + NewDataRecord::lineOffset(k));
    }
    constexpr std::size_t blankStart = NewDataRecord::lineOffset(kTextLines + 1);
    fillSpaces<NewDataRecord::size - blankStart>(out.data() + blankStart);
}

#if defined(__x86_64__)
// In a virtual machine each question to the CPU (cpuid) traps to the
// hypervisor, some 5 us apiece: the compiler's check asked a dozen more as
// the program started, a tenth of a one-record run. glibc has asked them
// already; its answer also says whether the system runs AVX2, and honours a
// tunable that turns AVX2 off.
bool cpuHasAvx2() {
#if defined(DATCONV_CPU_FROM_LIBC)
    return CPU_FEATURE_ACTIVE(AVX2);
#else
    __builtin_cpu_init();  // so that it may be asked before the constructors ran
    return __builtin_cpu_supports("avx2");
#endif
}

void convertRecordSse2(std::span<const std::uint8_t, OldDataRecord::size> oldRecord,
                       std::span<const std::uint8_t, kCommTextLength> text,
                       std::span<std::uint8_t, NewDataRecord::size> out) {
    convertRecordWith<Isa::sse2>(oldRecord.data(), text.data(), out.data());
}
#endif

void RecordConverter::convertRecord(std::span<const std::uint8_t, OldDataRecord::size> oldRecord,
                                    std::span<const std::uint8_t, kCommTextLength> text,
                                    std::span<std::uint8_t, NewDataRecord::size> out) const {
#if defined(__x86_64__)
    // Chosen on the first record: every x86-64 has SSE2, and the CPU does
    // not change under the program.
    static const auto convert = cpuHasAvx2() ? convertRecordAvx2 : convertRecordSse2;
    convert(oldRecord, text, out);
#else
    convertRecordWith<kBaseIsa>(oldRecord.data(), text.data(), out.data());
#endif
}

void convertRecordPortable(std::span<const std::uint8_t, OldDataRecord::size> oldRecord,
                           std::span<const std::uint8_t, kCommTextLength> text,
                           std::span<std::uint8_t, NewDataRecord::size> out) {
    convertRecordWith<Isa::portable>(oldRecord.data(), text.data(), out.data());
}

}  // namespace datconv
