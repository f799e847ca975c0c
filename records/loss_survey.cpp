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

bool indented(const std::uint8_t* p, std::size_t n) {
    return n > 0 && p[0] == kSpace && std::any_of(p, p + n, [](std::uint8_t c) { return c != kSpace; });
}

}  // namespace

void LossSurvey::add(std::int64_t recordNumber, std::span<const std::uint8_t, kCommTextLength> text) {
    ++records_;
    std::array<std::int64_t, kindCount> found{};
    // Sums of comparisons over the fixed 800 bytes, with no branch and no
    // store to memory in the loop: the compiler turns it into SSE2 vector
    // instructions, 16 bytes at a time (checked with -fopt-info-vec at -O2).
    // The loop with a branch and a memory counter per kind was scalar.
    std::uint32_t controls = 0, tildes = 0, highs = 0;
    for (std::uint8_t c : text) {
        controls += static_cast<std::uint8_t>(c - 1) < 31;
        tildes += static_cast<std::uint8_t>(c - 126) < 2;
        highs += c >> 7;
    }
    found[controlCodes] = controls;
    found[tildeAndDelete] = tildes;
    found[highBytes] = highs;
    if (indented(text.data(), text.size())) found[textIndents] = 1;

    CommText cleaned;
    RecordConverter().cleanCommText(text, cleaned);
    // The positions between lines (every fiftieth from 99: lines 1 and 2
    // meet without a gap) and after the last.
    for (std::size_t k = 3; k <= kTextLines; ++k)
        if (cleaned[lineStart(k) - 1] != kSpace) ++found[positionsInNoLine];
    for (std::size_t i = lineStart(kTextLines) + kLineWidth; i < kCommTextLength; ++i)
        if (cleaned[i] != kSpace) ++found[positionsInNoLine];
    for (std::size_t k = 1; k <= kTextLines; ++k)
        if (indented(cleaned.data() + lineStart(k), kLineWidth)) ++found[lineIndents];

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
