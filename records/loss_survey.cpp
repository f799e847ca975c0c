#include "records/loss_survey.h"

#include <algorithm>

#include "records/record_converter.h"

namespace datconv {
namespace {

constexpr std::uint8_t kSpace = 0x20;
constexpr std::size_t kLineWidth = NewDataRecord::lineWidth;
constexpr std::size_t kTextLines = NewDataRecord::textLines;

// 0-based start of text line k (1-based), as the converter cuts them.
constexpr std::size_t lineStart(std::size_t k) { return NewDataRecord::textStart(k); }

// Leading spaces, and something other than spaces after them.
bool indented(std::span<const std::uint8_t> bytes) {
    return !bytes.empty() && bytes[0] == kSpace && leadingSpaces(bytes) < bytes.size();
}

// Counts of the bytes the cleaning makes spaces, by kind. Each block's
// counts are kept in bytes (a block is shorter than 256), so that the
// compiler adds 16 of them at once in SSE2 vector instructions (checked
// with -fopt-info-vec at -O2); counting straight into wider sums made it
// widen every byte first, and a branch per kind kept the loop scalar.
constexpr std::size_t kBlock = 160;
static_assert(kCommTextLength % kBlock == 0 && kBlock < 256);

struct ByteCounts {
    std::uint32_t controls = 0, tildes = 0, highs = 0;
};

ByteCounts countBytes(std::span<const std::uint8_t, kCommTextLength> text) {
    ByteCounts counts;
    for (std::size_t at = 0; at < kCommTextLength; at += kBlock) {
        const std::uint8_t* block = text.data() + at;
        std::uint8_t controls = 0, tildes = 0, highs = 0;
        for (std::size_t i = 0; i < kBlock; ++i) {
            const std::uint8_t c = block[i];
            controls += static_cast<std::uint8_t>(c - 1) < 31;
            tildes += static_cast<std::uint8_t>(c - 126) < 2;
            highs += c >> 7;
        }
        counts.controls += controls;
        counts.tildes += tildes;
        counts.highs += highs;
    }
    return counts;
}

}  // namespace

void LossSurvey::add(std::int64_t recordNumber, std::span<const std::uint8_t, kCommTextLength> text) {
    ++records_;
    std::array<std::int64_t, kindCount> found{};
    const ByteCounts bytes = countBytes(text);
    found[controlCodes] = bytes.controls;
    found[tildeAndDelete] = bytes.tildes;
    found[highBytes] = bytes.highs;
    if (indented(text)) found[textIndents] = 1;

    CommText cleaned;
    RecordConverter().cleanCommText(text, cleaned);
    // The positions between lines (every fiftieth from 99: lines 1 and 2
    // meet without a gap) and after the last.
    for (std::size_t k = 3; k <= kTextLines; ++k)
        if (cleaned[lineStart(k) - 1] != kSpace) ++found[positionsInNoLine];
    for (std::size_t i = lineStart(kTextLines) + kLineWidth; i < kCommTextLength; ++i)
        if (cleaned[i] != kSpace) ++found[positionsInNoLine];
    for (std::size_t k = 1; k <= kTextLines; ++k)
        if (indented(std::span(cleaned).subspan(lineStart(k), kLineWidth))) ++found[lineIndents];

    if (std::any_of(found.begin(), found.end(), [](std::int64_t n) { return n > 0; })) ++recordsAffected_;
    for (int kind = 0; kind < kindCount; ++kind) {
        if (found[kind] == 0) continue;
        Tally& t = tallies_[kind];
        t.count += found[kind];
        ++t.records;
        if (t.first.size() < kFirstRecords) t.first.push_back(recordNumber);
    }
}

}  // namespace datconv
