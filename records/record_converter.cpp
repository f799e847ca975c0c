#include "records/record_converter.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace datconv {
namespace {

constexpr std::uint8_t kSpace = 0x20;
constexpr std::size_t kTextLines = NewDataRecord::textLines;

// Sixteen bytes as one vector (GCC and Clang vector extensions): the
// operators below become SSE2 instructions on x86-64, the like on other
// targets, or byte loops where there are none. Moved with memcpy, so at any
// alignment.
using Vec = std::uint8_t __attribute__((vector_size(16)));

[[gnu::always_inline]] inline Vec loadVec(const std::uint8_t* p) {
    Vec v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
[[gnu::always_inline]] inline void storeVec(std::uint8_t* p, Vec v) { std::memcpy(p, &v, sizeof v); }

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

// Fixed-size copies and fills of a record's parts as 16-byte moves, one
// after the other (the last one overlapping when the size is not a multiple
// of 16). GCC at -O2 makes a memcpy or memset of these sizes a rep movsq or
// rep stosq, whose start-up on every record cost more than the moves. Always
// inlined: an outlined copy reloads its pointers before every store, since a
// byte store may change them.
template <std::size_t... I>
[[gnu::always_inline]] inline void copyBlocks(std::uint8_t* to, const std::uint8_t* from, std::index_sequence<I...>) {
    (storeVec(to + 16 * I, loadVec(from + 16 * I)), ...);
}

template <std::size_t... I>
[[gnu::always_inline]] inline void fillBlocks(std::uint8_t* to, Vec v, std::index_sequence<I...>) {
    (storeVec(to + 16 * I, v), ...);
}

template <std::size_t N>
[[gnu::always_inline]] inline void copyBytes(std::uint8_t* to, const std::uint8_t* from) {
    static_assert(N >= 16);
    copyBlocks(to, from, std::make_index_sequence<N / 16>{});
    if constexpr (N % 16 != 0) storeVec(to + N - 16, loadVec(from + N - 16));
}

template <std::size_t N>
[[gnu::always_inline]] inline void fillSpaces(std::uint8_t* to) {
    static_assert(N >= 16);
    const Vec spaces = Vec{} + kSpace;
    fillBlocks(to, spaces, std::make_index_sequence<N / 16>{});
    if constexpr (N % 16 != 0) storeVec(to + N - 16, spaces);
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

// The one-step conversion (RecordConverter::convertRecord) works on the raw
// text in 16-byte vectors, kSse2 choosing SSE2 for the one step that has no
// vector operator: gathering a bit from each byte.
#if defined(__SSE2__)
constexpr bool kHasSse2 = true;
#else
constexpr bool kHasSse2 = false;
#endif

// cleanByte on sixteen bytes: adding 130 puts 126-255, 0 and 1-31 below 162
// and 32-125 at 162 and above, so the maximum with 162 less 130 is the byte
// itself or a space. kNul puts a NUL back; without, the bytes hold none.
template <bool kNul = true>
[[gnu::always_inline]] inline Vec cleanVec(Vec c) {
    const Vec t = c + 130;
    const Vec r = (t > 162 ? t : 162) - 130;
    if constexpr (kNul) return r & ~std::bit_cast<Vec>(c == 0);
    return r;
}

// Bit i set when byte i of mask (bytes of 0 or 0xFF) is set.
template <bool kSse2>
[[gnu::always_inline]] inline unsigned bitsOf(Vec mask) {
#if defined(__SSE2__)
    if constexpr (kSse2) return static_cast<unsigned>(_mm_movemask_epi8(std::bit_cast<__m128i>(mask)));
#endif
    unsigned bits = 0;
    for (unsigned i = 0; i < 16; ++i) bits |= static_cast<unsigned>(mask[i] & 1) << i;
    return bits;
}

[[gnu::always_inline]] inline Vec minVec(Vec a, Vec b) { return a < b ? a : b; }

// Bit i set when byte i of the 64 at p is a space.
template <bool kSse2>
[[gnu::always_inline]] inline std::uint64_t spaceBits64(const std::uint8_t* p) {
    const Vec spaces = Vec{} + kSpace;
    const auto bits = [&](std::size_t i) {
        return std::uint64_t{bitsOf<kSse2>(std::bit_cast<Vec>(loadVec(p + i) == spaces))} << i;
    };
    return bits(0) | bits(16) | bits(32) | bits(48);
}

// Whether the 64 bytes at p are all spaces: one gathering of bits.
template <bool kSse2>
[[gnu::always_inline]] inline bool allSpaces64(const std::uint8_t* p) {
    const Vec spaces = Vec{} + kSpace;
    const Vec other =
        (loadVec(p) ^ spaces) | (loadVec(p + 16) ^ spaces) | (loadVec(p + 32) ^ spaces) | (loadVec(p + 48) ^ spaces);
    return bitsOf<kSse2>(std::bit_cast<Vec>(other == 0)) == 0xFFFF;
}

// The raw text is scanned in steps of 64 bytes at multiples of 64, and one
// step at its end (at 736) overlapping the one before.
constexpr std::size_t kLastStep = kCommTextLength - 64;

// Bit i set when byte i of the 64 at p is a space. Not inlined: its loads
// are then not kept in registers through a scan.
template <bool kSse2>
[[gnu::noinline]] std::uint64_t spaceBitsOfStep(const std::uint8_t* p) {
    return spaceBits64<kSse2>(p);
}

// The raw text's leading spaces: mostly none or a few, or all of it in a
// blank text, a common case.
template <bool kSse2>
std::size_t textStartAt(const std::uint8_t* text) {
    const Vec spaces = Vec{} + kSpace;
    if (const unsigned head = bitsOf<kSse2>(std::bit_cast<Vec>(loadVec(text) == spaces)); head != 0xFFFF)
        return static_cast<std::size_t>(std::countr_one(head));
    for (std::size_t at = 0; at < kLastStep; at += 64)
        if (!allSpaces64<kSse2>(text + at))
            return at + static_cast<std::size_t>(std::countr_one(spaceBitsOfStep<kSse2>(text + at)));
    if (!allSpaces64<kSse2>(text + kLastStep))
        return kLastStep + static_cast<std::size_t>(std::countr_one(spaceBitsOfStep<kSse2>(text + kLastStep)));
    return kCommTextLength;
}

struct TextExtent {
    std::size_t end;  // one past the last byte other than a space
    bool nul;  // whether the text holds a NUL
};

// The least of each byte's place in the 128 bytes at p.
[[gnu::always_inline]] inline Vec leastOf128(const std::uint8_t* p) {
    const auto least = [p](std::size_t i) {
        return minVec(minVec(loadVec(p + i), loadVec(p + i + 16)), minVec(loadVec(p + i + 32), loadVec(p + i + 48)));
    };
    return minVec(least(0), least(64));
}

// The extent of a text that is not blank, first being its leading spaces.
// Most texts hold no NUL, and their cleaning is then two instructions a
// block shorter.
template <bool kSse2>
TextExtent textExtent(const std::uint8_t* text, std::size_t first) {
    // The step holding the last byte other than a space; the steps before
    // 736 are at multiples of 64, down to 0, which holds one if none after it
    // does.
    std::size_t at = kLastStep;
    if (allSpaces64<kSse2>(text + at))
        for (at = kLastStep / 64 * 64; allSpaces64<kSse2>(text + at);) at -= 64;
    const std::size_t end = at + 64 - static_cast<std::size_t>(std::countl_one(spaceBitsOfStep<kSse2>(text + at)));
    // Steps of 128 back from end, the last one reaching first (or starting
    // at 0): the NULs a text holds are mostly at its end, read past the end
    // of comm.dat.
    const auto holdsNul = [](const std::uint8_t* p) {
        return bitsOf<kSse2>(std::bit_cast<Vec>(leastOf128(p) == 0)) != 0;
    };
    std::size_t i = end;
    for (; i - first > 128; i -= 128)
        if (holdsNul(text + i - 128)) return {end, true};
    return {end, holdsNul(text + (i >= 128 ? i - 128 : 0))};
}

// 0xFF where a byte of the raw text is not a space once cleaned: 33-125,
// and with kNul a NUL. Adding 95 puts 33-125 at -128 to -36 as signed bytes.
template <bool kNul>
[[gnu::always_inline]] inline Vec keptMask(Vec v) {
    using Signed = std::int8_t __attribute__((vector_size(16)));
    const Vec kept = std::bit_cast<Vec>(std::bit_cast<Signed>(v + 95) < -35);
    if constexpr (kNul) return kept | std::bit_cast<Vec>(v == 0);
    return kept;
}

// kBeyond.bytes[i] is 0xFF from i = 49 on: or-ed into the bytes of a line
// past its text, it makes them bytes that clean to spaces.
struct BeyondTable {
    alignas(16) std::uint8_t bytes[NewDataRecord::lineWidth + 64]{};
    constexpr BeyondTable() {
        for (std::size_t i = NewDataRecord::lineWidth; i < sizeof bytes; ++i) bytes[i] = 0xFF;
    }
};
constexpr BeyondTable kBeyond;

// How a line reads the raw text: inside it, or, as the last line of a text
// with few leading spaces (kFewLeadingSpaces below), running past its end.
enum class Reach { inside, last };

constexpr std::size_t kTailStart = kCommTextLength - 64;

// The raw text's 49 bytes at p, with spaces past its end: for the last line
// from the tail, the text's last 64 bytes then 64 spaces, filled when the
// line runs past the end. p is always a byte of the text: a line's place,
// or its first byte kept.
template <Reach kReach>
[[gnu::always_inline]] inline const std::uint8_t* textAt(const std::uint8_t* text, std::uint8_t* tail, std::size_t p) {
    if constexpr (kReach == Reach::inside) return text + p;
    if (p + NewDataRecord::lineWidth <= kCommTextLength) return text + p;
    copyBytes<64>(tail, text + kTailStart);
    fillSpaces<64>(tail + 64);
    return tail + (p - kTailStart);
}

// The line at to of the new record, cut from the raw text: the cleaned
// text's 49 bytes at the line's place p, without their leading spaces,
// padded with spaces. Read with loads of a fixed size at the line's first
// byte kept, stored with stores of a fixed size at fixed places: no move of
// a variable length, and no store whose place waits on the text.
template <Reach kReach, bool kNul, bool kSse2>
[[gnu::always_inline]] inline void cutLine(const std::uint8_t* text, std::uint8_t* tail, std::size_t p,
                                           std::uint8_t* to) {
    constexpr std::size_t w = NewDataRecord::lineWidth;
    const std::uint8_t* slice = textAt<kReach>(text, tail, p);
    if (const unsigned kept = bitsOf<kSse2>(keptMask<kNul>(loadVec(slice))); kept != 0) [[likely]] {
        // A lead under 16: the line's text fills its first 34 bytes, and only
        // its last 16 can reach past the text.
        const unsigned lead = static_cast<unsigned>(std::countr_zero(kept));
        const std::uint8_t* from = textAt<kReach>(text, tail, p + lead);
        const std::uint8_t* beyond = kBeyond.bytes + lead;
        storeVec(to, cleanVec<kNul>(loadVec(from)));
        storeVec(to + 16, cleanVec<kNul>(loadVec(from + 16)));
        // Of the third 16 bytes only byte 32 outlasts the fourth 16.
        storeVec(to + 32, cleanVec<kNul>(loadVec(from + 32)));
        storeVec(to + w - 16, cleanVec<kNul>(loadVec(from + w - 16) | loadVec(beyond + w - 16)));
        return;
    }
    const std::uint64_t kept = std::uint64_t{bitsOf<kSse2>(keptMask<kNul>(loadVec(slice + 16)))} << 16 |
                               std::uint64_t{bitsOf<kSse2>(keptMask<kNul>(loadVec(slice + 32)))} << 32 |
                               std::uint64_t{cleanByte(slice[48]) != kSpace} << 48;
    if (kept == 0) {
        fillSpaces<w>(to);  // spaces once cleaned, all 49
        return;
    }
    const auto lead = static_cast<unsigned>(std::countr_zero(kept));  // 16 to 48
    const std::uint8_t* from = textAt<kReach>(text, tail, p + lead);
    const std::uint8_t* beyond = kBeyond.bytes + lead;
    storeVec(to, cleanVec<kNul>(loadVec(from) | loadVec(beyond)));
    storeVec(to + 16, cleanVec<kNul>(loadVec(from + 16) | loadVec(beyond + 16)));
    storeVec(to + 32, cleanVec<kNul>(loadVec(from + 32) | loadVec(beyond + 32)));
    storeVec(to + w - 16, cleanVec<kNul>(loadVec(from + w - 16) | loadVec(beyond + w - 16)));
}

// Lines 1 to 16; those from the first that lies wholly past the text's end
// are blank. A line's place in the raw text is its position plus the text's
// leading spaces: line 1's is first, a byte of the text, and from line 2 on
// the places are a stride apart.
template <bool kNul, bool kSse2>
[[gnu::always_inline]] inline void cutLines(const std::uint8_t* text, std::size_t first, std::size_t end,
                                            std::uint8_t* out) {
    constexpr std::size_t w = NewDataRecord::lineWidth;
    constexpr std::size_t stride = NewDataRecord::textStart(3) - NewDataRecord::textStart(2);
    static_assert(NewDataRecord::textStart(kTextLines) == NewDataRecord::textStart(2) + (kTextLines - 2) * stride);
    alignas(16) std::uint8_t tail[128];
    std::uint8_t* to = out + NewDataRecord::lineOffset(1);
    std::uint8_t* const last = out + NewDataRecord::lineOffset(kTextLines);
    cutLine<Reach::inside, kNul, kSse2>(text, tail, first, to);
    std::size_t p = first + NewDataRecord::textStart(2);
    for (to += w; to < last && p < end; p += stride, to += w) cutLine<Reach::inside, kNul, kSse2>(text, tail, p, to);
    if (to == last && p < end) return cutLine<Reach::last, kNul, kSse2>(text, tail, p, to);
    for (; to <= last; to += w) fillSpaces<w>(to);
}

// A line reads at most twice its width from its place (its width of lead,
// then its width): so with this many leading spaces or fewer only the last
// line can read past the raw text.
constexpr std::size_t kFewLeadingSpaces =
    kCommTextLength - (NewDataRecord::textStart(kTextLines - 1) + 2 * NewDataRecord::lineWidth);
static_assert(kFewLeadingSpaces == 3);

// Lines 1 to 16 of a text that is not blank. A text with more leading
// spaces than that, uncommon, is read from a copy with spaces after it as
// far as a line before its end can read: the lines then need no bounds of
// their own, and their code exists once.
template <bool kNul, bool kSse2>
void cutAllLines(const std::uint8_t* text, std::size_t first, std::size_t end, std::uint8_t* out) {
    constexpr std::size_t reach = kCommTextLength - 1 + 2 * NewDataRecord::lineWidth;
    alignas(16) std::uint8_t padded[(reach + 15) / 16 * 16];
    if (first > kFewLeadingSpaces) {
        copyBytes<kCommTextLength>(padded, text);
        fillSpaces<sizeof padded - kCommTextLength>(padded + kCommTextLength);
        text = padded;
    }
    cutLines<kNul, kSse2>(text, first, end, out);
}

template <bool kSse2>
void convertRecordWith(const std::uint8_t* oldRecord, const std::uint8_t* text, std::uint8_t* out) {
    constexpr std::size_t lineStart = NewDataRecord::lineOffset(1);
    constexpr std::size_t blankStart = NewDataRecord::lineOffset(kTextLines + 1);
    fillSpaces<NewDataRecord::size - blankStart>(out + blankStart);
    if (const std::size_t first = textStartAt<kSse2>(text); first == kCommTextLength) {
        fillSpaces<blankStart - lineStart>(out + lineStart);
    } else if (const TextExtent extent = textExtent<kSse2>(text, first); extent.nul) {
        cutAllLines<true, kSse2>(text, first, extent.end, out);
    } else {
        cutAllLines<false, kSse2>(text, first, extent.end, out);
    }
    copyBytes<OldDataRecord::size>(out, oldRecord);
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
    const std::size_t first = textStartAt<kHasSse2>(text.data());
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
        const Vec last = cleanVec(loadVec(in + kCommTextLength - sizeof(Vec)));
        for (std::size_t i = 0; i + sizeof(Vec) <= n; i += sizeof(Vec))
            storeVec(to + i, cleanVec(loadVec(in + first + i)));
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

void RecordConverter::convertRecord(std::span<const std::uint8_t, OldDataRecord::size> oldRecord,
                                    std::span<const std::uint8_t, kCommTextLength> text,
                                    std::span<std::uint8_t, NewDataRecord::size> out) const {
    convertRecordWith<kHasSse2>(oldRecord.data(), text.data(), out.data());
}

void convertRecordPortable(std::span<const std::uint8_t, OldDataRecord::size> oldRecord,
                           std::span<const std::uint8_t, kCommTextLength> text,
                           std::span<std::uint8_t, NewDataRecord::size> out) {
    convertRecordWith<false>(oldRecord.data(), text.data(), out.data());
}

}  // namespace datconv
