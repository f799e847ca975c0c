#include "conversion/record_converter.h"

#include <algorithm>
#include <cstring>

namespace datconv {
namespace {

constexpr std::uint8_t kSpace = 0x20;
constexpr std::size_t kTextLines = 16;

// Each byte maps to itself, or to a space when the cleaning replaces it.
constexpr std::array<std::uint8_t, 256> makeCleanTable() {
    std::array<std::uint8_t, 256> table{};
    for (int c = 0; c < 256; ++c) {
        bool replaced = (c >= 1 && c <= 31) || c >= 126;
        table[c] = replaced ? kSpace : static_cast<std::uint8_t>(c);
    }
    return table;
}
constexpr auto kCleanTable = makeCleanTable();

// [first, last) of bytes with leading and trailing spaces removed.
struct Trimmed {
    std::size_t first;
    std::size_t last;
};
Trimmed trimSpaces(const std::uint8_t* p, std::size_t n) {
    std::size_t first = 0;
    while (first < n && p[first] == kSpace) ++first;
    std::size_t last = n;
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
    out.fill(kSpace);
    auto [first, last] = trimSpaces(text.data(), text.size());
    // Trimming comes first, so a control byte at either end survives the
    // trim and becomes a space in the result.
    for (std::size_t i = first; i < last; ++i) out[i - first] = kCleanTable[text[i]];
    return out;
}

NewDataRecord RecordConverter::buildNewRecord(const OldDataRecord& oldRecord,
                                              std::span<const std::uint8_t, kCommTextLength> cleanedText) const {
    NewDataRecord rec;
    std::memcpy(rec.bytes.data(), oldRecord.bytes.data(), OldDataRecord::size);
    std::memset(rec.bytes.data() + OldDataRecord::size, kSpace, NewDataRecord::size - OldDataRecord::size);
    for (std::size_t k = 1; k <= kTextLines; ++k) {
        // 1-based start positions 1, 50, 100, ..., 750: line 1 is the odd one.
        std::size_t start = k == 1 ? 0 : 50 * (k - 1) - 1;
        const std::uint8_t* slice = cleanedText.data() + start;
        auto [first, last] = trimSpaces(slice, NewDataRecord::lineWidth);
        std::memcpy(rec.commLine(k).data(), slice + first, last - first);
    }
    return rec;
}

}  // namespace datconv
