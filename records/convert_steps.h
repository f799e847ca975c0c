// The steps of RecordConverter::convertRecord, written once over the width
// of a vector: 16 bytes, as SSE2 moves them (or the like on other targets),
// or 32 bytes, as AVX2 does. record_converter.cpp builds them for SSE2 and
// without it; record_converter_avx2.cpp, which defines
// DATCONV_STEPS_FOR_AVX2 first, for AVX2. Each gets a copy of its own (an
// unnamed namespace), built for its own instruction set.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

#include "records/record_layouts.h"

#if defined(__x86_64__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

// From here on, for record_converter_avx2.cpp, every function is built for
// AVX2. Set here, after the includes, rather than with -mavx2 for the whole
// file: the inline functions of the headers above are then built as in
// every other file, so that the one copy of each that the linker keeps
// never holds AVX2 instructions for a CPU without them to run.
#if defined(DATCONV_STEPS_FOR_AVX2)
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif
#endif

namespace datconv {
namespace {

constexpr std::uint8_t kSpace = 0x20;
constexpr std::size_t kTextLines = NewDataRecord::textLines;

// What a build of the steps may use: no instructions of one target
// (portable), SSE2, or AVX2 with vectors of 32 bytes.
enum class Isa { portable, sse2, avx2 };

// The build every CPU of the target runs: cleanCommText's, and
// convertRecord's where there is no choice.
#if defined(__SSE2__)
constexpr Isa kBaseIsa = Isa::sse2;
#else
constexpr Isa kBaseIsa = Isa::portable;
#endif

// Sixteen or 32 bytes as one vector (GCC and Clang vector extensions): the
// operators below become SSE2 or AVX2 instructions on x86-64, the like on
// other targets, or byte loops where there are none. Moved with memcpy, so
// at any alignment.
using Vec = std::uint8_t __attribute__((vector_size(16)));
using Vec32 = std::uint8_t __attribute__((vector_size(32)));
template <Isa kIsa>
using VecOf = std::conditional_t<kIsa == Isa::avx2, Vec32, Vec>;
using Signed = std::int8_t __attribute__((vector_size(16)));
using Signed32 = std::int8_t __attribute__((vector_size(32)));
template <class V>
using SignedOf = std::conditional_t<sizeof(V) == 16, Signed, Signed32>;

template <class V>
[[gnu::always_inline]] inline V loadVec(const std::uint8_t* p) {
    V v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
template <class V>
[[gnu::always_inline]] inline void storeVec(std::uint8_t* p, V v) {
    std::memcpy(p, &v, sizeof v);
}
template <class V>
[[gnu::always_inline]] inline V spaces() {
    return V{} + kSpace;
}

// A comparison's result (bytes of 0 or 0xFF) as another vector type of its
// size. Not std::bit_cast: that is a function of <bit>, built without AVX2,
// which may not take or return a vector of 32 bytes.
template <class To, class From>
[[gnu::always_inline]] inline To as(From v) {
    return __builtin_bit_cast(To, v);
}

// Calls f(i) at the place i of each whole vector in n bytes (0, sizeof(V),
// ...): one call a vector, each at a fixed place.
template <class V, class F, std::size_t... I>
[[gnu::always_inline]] inline void eachBlockOf(F& f, std::index_sequence<I...>) {
    (f(sizeof(V) * I), ...);
}
template <class V, std::size_t n, class F>
[[gnu::always_inline]] inline void eachBlock(F f) {
    eachBlockOf<V>(f, std::make_index_sequence<n / sizeof(V)>{});
}

// Fixed-size copies and fills of a record's parts as vector moves, one
// after the other (the last one overlapping when the size is not a multiple
// of the vector's). GCC at -O2 makes a memcpy or memset of these sizes a rep
// movsq or rep stosq, whose start-up on every record cost more than the
// moves. Always inlined: an outlined copy reloads its pointers before every
// store, since a byte store may change them.
template <std::size_t n, class V = Vec>
[[gnu::always_inline]] inline void copyBytes(std::uint8_t* to, const std::uint8_t* from) {
    static_assert(n >= sizeof(V));
    eachBlock<V, n>([&](std::size_t i) { storeVec(to + i, loadVec<V>(from + i)); });
    if constexpr (n % sizeof(V) != 0) storeVec(to + n - sizeof(V), loadVec<V>(from + n - sizeof(V)));
}

template <std::size_t n, class V = Vec>
[[gnu::always_inline]] inline void fillSpaces(std::uint8_t* to) {
    static_assert(n >= sizeof(V));
    eachBlock<V, n>([&](std::size_t i) { storeVec(to + i, spaces<V>()); });
    if constexpr (n % sizeof(V) != 0) storeVec(to + n - sizeof(V), spaces<V>());
}

// Bytes 1-31 and 126-255 become spaces, a byte at a time: adding 130 puts
// 126-255, 0 and 1-31 below 162 and 32-125 at 162 and above, so the maximum
// with 162 less 130 is the byte itself or a space. kNul puts a NUL back;
// without, the bytes hold none.
template <bool kNul = true, class V>
[[gnu::always_inline]] inline V cleanVec(V c) {
    const V t = c + 130;
    const V r = (t > 162 ? t : 162) - 130;
    if constexpr (kNul) return r & ~as<V>(c == 0);
    return r;
}

// Bit i set when byte i of mask (bytes of 0 or 0xFF) is set.
template <Isa kIsa>
[[gnu::always_inline]] inline unsigned bitsOf(VecOf<kIsa> mask) {
#if defined(__x86_64__)
    if constexpr (kIsa == Isa::avx2)
        return static_cast<unsigned>(_mm256_movemask_epi8(__builtin_bit_cast(__m256i, mask)));
#endif
#if defined(__SSE2__)
    if constexpr (kIsa == Isa::sse2) return static_cast<unsigned>(_mm_movemask_epi8(__builtin_bit_cast(__m128i, mask)));
#endif
    unsigned bits = 0;
    for (unsigned i = 0; i < sizeof mask; ++i) bits |= static_cast<unsigned>(mask[i] & 1) << i;
    return bits;
}

// bitsOf of a vector whose every byte is set.
template <class V>
constexpr unsigned kEveryByte = static_cast<unsigned>((std::uint64_t{1} << sizeof(V)) - 1);

template <class V>
[[gnu::always_inline]] inline V minVec(V a, V b) {
    return a < b ? a : b;
}

// Bit i set when byte i of the 64 at p is a space.
template <Isa kIsa>
[[gnu::always_inline]] inline std::uint64_t spaceBits64(const std::uint8_t* p) {
    using V = VecOf<kIsa>;
    std::uint64_t bits = 0;
    eachBlock<V, 64>(
        [&](std::size_t i) { bits |= std::uint64_t{bitsOf<kIsa>(as<V>(loadVec<V>(p + i) == spaces<V>()))} << i; });
    return bits;
}

// The n bytes at p, each less a space, or-ed together a vector at a time:
// all zero when they are all spaces.
template <class V, std::size_t n>
[[gnu::always_inline]] inline V otherThanSpaces(const std::uint8_t* p) {
    if constexpr (n == sizeof(V)) {
        return loadVec<V>(p) ^ spaces<V>();
    } else {
        return otherThanSpaces<V, n / 2>(p) | otherThanSpaces<V, n / 2>(p + n / 2);
    }
}

// Whether the 64 bytes at p are all spaces: one gathering of bits.
template <Isa kIsa>
[[gnu::always_inline]] inline bool allSpaces64(const std::uint8_t* p) {
    using V = VecOf<kIsa>;
    return bitsOf<kIsa>(as<V>(otherThanSpaces<V, 64>(p) == 0)) == kEveryByte<V>;
}

// The raw text is scanned in steps of 64 bytes at multiples of 64, and one
// step at its end (at 736) overlapping the one before.
constexpr std::size_t kLastStep = kCommTextLength - 64;

// Bit i set when byte i of the 64 at p is a space. Not inlined: its loads
// are then not kept in registers through a scan.
template <Isa kIsa>
[[gnu::noinline]] std::uint64_t spaceBitsOfStep(const std::uint8_t* p) {
    return spaceBits64<kIsa>(p);
}

// The raw text's leading spaces: mostly none or a few, or all of it in a
// blank text, a common case.
template <Isa kIsa>
std::size_t textStartAt(const std::uint8_t* text) {
    using V = VecOf<kIsa>;
    if (const unsigned head = bitsOf<kIsa>(as<V>(loadVec<V>(text) == spaces<V>())); head != kEveryByte<V>)
        return static_cast<std::size_t>(std::countr_one(head));
    for (std::size_t at = 0; at < kLastStep; at += 64)
        if (!allSpaces64<kIsa>(text + at))
            return at + static_cast<std::size_t>(std::countr_one(spaceBitsOfStep<kIsa>(text + at)));
    if (!allSpaces64<kIsa>(text + kLastStep))
        return kLastStep + static_cast<std::size_t>(std::countr_one(spaceBitsOfStep<kIsa>(text + kLastStep)));
    return kCommTextLength;
}

struct TextExtent {
    std::size_t end;  // one past the last byte other than a space
    bool nul;  // whether the text holds a NUL
};

// The least of each byte's place in the n bytes at p.
template <class V, std::size_t n>
[[gnu::always_inline]] inline V leastOf(const std::uint8_t* p) {
    if constexpr (n == sizeof(V)) {
        return loadVec<V>(p);
    } else {
        return minVec(leastOf<V, n / 2>(p), leastOf<V, n / 2>(p + n / 2));
    }
}

// The extent of a text that is not blank, first being its leading spaces.
// Most texts hold no NUL, and their cleaning is then two instructions a
// block shorter.
template <Isa kIsa>
TextExtent textExtent(const std::uint8_t* text, std::size_t first) {
    using V = VecOf<kIsa>;
    // The step holding the last byte other than a space; the steps before
    // 736 are at multiples of 64, down to 0, which holds one if none after it
    // does.
    std::size_t at = kLastStep;
    if (allSpaces64<kIsa>(text + at))
        for (at = kLastStep / 64 * 64; allSpaces64<kIsa>(text + at);) at -= 64;
    const std::size_t end = at + 64 - static_cast<std::size_t>(std::countl_one(spaceBitsOfStep<kIsa>(text + at)));
    // Steps of 128 back from end, the last one reaching first (or starting
    // at 0): the NULs a text holds are mostly at its end, read past the end
    // of comm.dat.
    const auto holdsNul = [](const std::uint8_t* p) { return bitsOf<kIsa>(as<V>(leastOf<V, 128>(p) == 0)) != 0; };
    std::size_t i = end;
    for (; i - first > 128; i -= 128)
        if (holdsNul(text + i - 128)) return {end, true};
    return {end, holdsNul(text + (i >= 128 ? i - 128 : 0))};
}

// 0xFF where a byte of the raw text is not a space once cleaned: 33-125,
// and with kNul a NUL. Adding 95 puts 33-125 at -128 to -36 as signed bytes.
template <bool kNul, class V>
[[gnu::always_inline]] inline V keptMask(V v) {
    const V kept = as<V>(as<SignedOf<V>>(v + 95) < -35);
    if constexpr (kNul) return kept | as<V>(v == 0);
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
template <Reach kReach, class V>
[[gnu::always_inline]] inline const std::uint8_t* textAt(const std::uint8_t* text, std::uint8_t* tail, std::size_t p) {
    if constexpr (kReach == Reach::inside) return text + p;
    if (p + NewDataRecord::lineWidth <= kCommTextLength) return text + p;
    copyBytes<64, V>(tail, text + kTailStart);
    fillSpaces<64, V>(tail + 64);
    return tail + (p - kTailStart);
}

// The 49 bytes from a line's first byte kept at from, cleaned, into the
// line at to: a vector at each multiple of its width that fits, and one
// ending the line. beyond (kBeyond from the line's lead) is or-ed into the
// one ending the line, and with kAllBeyond into every one, so that the bytes
// past the line's text clean to spaces.
template <bool kAllBeyond, bool kNul, class V>
[[gnu::always_inline]] inline void storeCut(const std::uint8_t* from, const std::uint8_t* beyond, std::uint8_t* to) {
    constexpr std::size_t w = NewDataRecord::lineWidth;
    eachBlock<V, w>([&](std::size_t i) {
        V v = loadVec<V>(from + i);
        if constexpr (kAllBeyond) v |= loadVec<V>(beyond + i);
        storeVec(to + i, cleanVec<kNul>(v));
    });
    storeVec(to + w - sizeof(V), cleanVec<kNul>(loadVec<V>(from + w - sizeof(V)) | loadVec<V>(beyond + w - sizeof(V))));
}

// The line at to of the new record, cut from the raw text: the cleaned
// text's 49 bytes at the line's place p, without their leading spaces,
// padded with spaces. Read with loads of a fixed size at the line's first
// byte kept, stored with stores of a fixed size at fixed places: no move of
// a variable length, and no store whose place waits on the text.
template <Reach kReach, bool kNul, Isa kIsa>
[[gnu::always_inline]] inline void cutLine(const std::uint8_t* text, std::uint8_t* tail, std::size_t p,
                                           std::uint8_t* to) {
    using V = VecOf<kIsa>;
    constexpr std::size_t w = NewDataRecord::lineWidth;
    constexpr std::size_t n = sizeof(V);
    const std::uint8_t* slice = textAt<kReach, V>(text, tail, p);
    // Bit i set when byte i of the slice is kept, for the vector's bytes at i.
    const auto keptBits = [slice](std::size_t i) {
        return std::uint64_t{bitsOf<kIsa>(keptMask<kNul>(loadVec<V>(slice + i)))} << i;
    };
    if (const std::uint64_t kept = keptBits(0); kept != 0) [[likely]] {
        // A lead under the vector's width: the line's text fills its first
        // w - n + 1 bytes, and only the vector ending the line can reach
        // past the text.
        const auto lead = static_cast<unsigned>(std::countr_zero(kept));
        storeCut<false, kNul, V>(textAt<kReach, V>(text, tail, p + lead), kBeyond.bytes + lead, to);
        return;
    }
    // The rest of the slice: the vectors after the first that fit, and one
    // ending the slice (overlapping, its bytes' bits the same).
    std::uint64_t kept = keptBits(w - n);
    if constexpr (n == 16) kept |= keptBits(16) | keptBits(32);
    static_assert(n == 32 || n == 16);
    if (kept == 0) {
        fillSpaces<w, V>(to);  // spaces once cleaned, all 49
        return;
    }
    const auto lead = static_cast<unsigned>(std::countr_zero(kept));
    storeCut<true, kNul, V>(textAt<kReach, V>(text, tail, p + lead), kBeyond.bytes + lead, to);
}

// Lines 1 to 16; those from the first that lies wholly past the text's end
// are blank. A line's place in the raw text is its position plus the text's
// leading spaces: line 1's is first, a byte of the text, and from line 2 on
// the places are a stride apart.
template <bool kNul, Isa kIsa>
[[gnu::always_inline]] inline void cutLines(const std::uint8_t* text, std::size_t first, std::size_t end,
                                            std::uint8_t* out) {
    constexpr std::size_t w = NewDataRecord::lineWidth;
    constexpr std::size_t stride = NewDataRecord::textStart(3) - NewDataRecord::textStart(2);
    static_assert(NewDataRecord::textStart(kTextLines) == NewDataRecord::textStart(2) + (kTextLines - 2) * stride);
    alignas(16) std::uint8_t tail[128];
    std::uint8_t* to = out + NewDataRecord::lineOffset(1);
    std::uint8_t* const last = out + NewDataRecord::lineOffset(kTextLines);
    cutLine<Reach::inside, kNul, kIsa>(text, tail, first, to);
    std::size_t p = first + NewDataRecord::textStart(2);
    for (to += w; to < last && p < end; p += stride, to += w) cutLine<Reach::inside, kNul, kIsa>(text, tail, p, to);
    if (to == last && p < end) return cutLine<Reach::last, kNul, kIsa>(text, tail, p, to);
    for (; to <= last; to += w) fillSpaces<w, VecOf<kIsa>>(to);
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
template <bool kNul, Isa kIsa>
void cutAllLines(const std::uint8_t* text, std::size_t first, std::size_t end, std::uint8_t* out) {
    using V = VecOf<kIsa>;
    constexpr std::size_t reach = kCommTextLength - 1 + 2 * NewDataRecord::lineWidth;
    alignas(16) std::uint8_t padded[(reach + 15) / 16 * 16];
    if (first > kFewLeadingSpaces) {
        copyBytes<kCommTextLength, V>(padded, text);
        fillSpaces<sizeof padded - kCommTextLength, V>(padded + kCommTextLength);
        text = padded;
    }
    cutLines<kNul, kIsa>(text, first, end, out);
}

// RecordConverter::convertRecord as built for kIsa.
template <Isa kIsa>
void convertRecordWith(const std::uint8_t* oldRecord, const std::uint8_t* text, std::uint8_t* out) {
    using V = VecOf<kIsa>;
    constexpr std::size_t lineStart = NewDataRecord::lineOffset(1);
    constexpr std::size_t blankStart = NewDataRecord::lineOffset(kTextLines + 1);
    fillSpaces<NewDataRecord::size - blankStart, V>(out + blankStart);
    if (const std::size_t first = textStartAt<kIsa>(text); first == kCommTextLength) {
        fillSpaces<blankStart - lineStart, V>(out + lineStart);
    } else if (const TextExtent extent = textExtent<kIsa>(text, first); extent.nul) {
        cutAllLines<true, kIsa>(text, first, extent.end, out);
    } else {
        cutAllLines<false, kIsa>(text, first, extent.end, out);
    }
    copyBytes<OldDataRecord::size, V>(out, oldRecord);
}

}  // namespace
}  // namespace datconv

#if defined(DATCONV_STEPS_FOR_AVX2)
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
#endif
