#include "conversion/record_converter.h"

#include <algorithm>
#include <cstring>

namespace datconv {
namespace {

constexpr std::uint8_t kSpace = 0x20;
constexpr std::size_t kTextLines = 16;

// Bytes 1-31 and 126-255 become spaces. Written as two unsigned compares
// rather than a table lookup so that the compiler turns the loop into vector
// instructions: one pass over the text, 16 or 32 bytes at a time.
constexpr std::uint8_t cleanByte(std::uint8_t c) {
    bool control = static_cast<std::uint8_t>(c - 1) < 31;  // 0 wraps to 255: kept
    return control || c >= 126 ? kSpace : c;
}

constexpr std::uint64_t kEightSpaces = 0x2020202020202020ull;

bool eightSpaces(const std::uint8_t* p) {
    std::uint64_t word;
    std::memcpy(&word, p, sizeof word);
    return word == kEightSpaces;
}

// [first, last) of bytes with leading and trailing spaces removed. Runs of
// spaces are long in this data (short notes padded to 800), so they are
// skipped eight bytes at a time.
struct Trimmed {
    std::size_t first;
    std::size_t last;
};
Trimmed trimSpaces(const std::uint8_t* p, std::size_t n) {
    std::size_t first = 0;
    while (first + 8 <= n && eightSpaces(p + first)) first += 8;
    while (first < n && p[first] == kSpace) ++first;
    std::size_t last = n;
    while (last >= first + 8 && eightSpaces(p + last - 8)) last -= 8;
    while (last > first && p[last - 1] == kSpace) --last;
    return {first, last};
}

}  // namespace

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
    auto [first, last] = trimSpaces(text.data(), text.size());
    // Trimming comes first, so a control byte at either end survives the
    // trim and becomes a space in the result. Writing forward from the start
    // and padding last keeps this right when out is text itself.
    const std::uint8_t* in = text.data() + first;
    const std::size_t n = last - first;
    for (std::size_t i = 0; i < n; ++i) out[i] = cleanByte(in[i]);
    std::memset(out.data() + n, kSpace, kCommTextLength - n);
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
    std::memcpy(rec.bytes.data(), oldRecord.bytes.data(), OldDataRecord::size);
    std::memset(rec.bytes.data() + OldDataRecord::size, kSpace, NewDataRecord::size - OldDataRecord::size);
    for (std::size_t k = 1; k <= kTextLines; ++k) {
        // 1-based start positions 1, 50, 100, ..., 750: line 1 is the odd one.
        std::size_t start = k == 1 ? 0 : 50 * (k - 1) - 1;
        const std::uint8_t* slice = cleanedText.data() + start;
        auto [first, last] = trimSpaces(slice, NewDataRecord::lineWidth);
        std::memcpy(rec.commLine(k).data(), slice + first, last - first);
    }
}

}  // namespace datconv
