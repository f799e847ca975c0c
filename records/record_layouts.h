// The three fixed-length record layouts of the data files.
//
// Records are plain byte arrays: no header, no length word, no terminator.
// Offsets are 0-based within the record. The converter never interprets the
// fields of the old data record; the table exists so that the layout is
// written down once and can be checked.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace datconv {

struct Field {
    std::uint16_t offset;
    std::uint16_t width;
};

// Numbered fields of the old data record, in file order.
// Laid out as tables: eight names a row, six fields a row.
// clang-format off
enum DataField : int {
    field01 = 1, field02, field03, field04, field05, field06, field07, field08,
    field09, field10, field11, field12, field13, field14, field15, field16,
    field17, field18, field19, field20, field21, field22, field23, field24,
};

inline constexpr std::array<Field, 24> kDataFields{{
    {0, 25},   {25, 1},   {26, 47},  {73, 47},  {120, 47}, {167, 20},
    {187, 2},  {189, 5},  {194, 4},  {198, 6},  {204, 29}, {233, 29},
    {262, 29}, {291, 27}, {318, 27}, {345, 27}, {372, 14}, {386, 14},
    {400, 14}, {414, 14}, {428, 6},  {434, 28}, {462, 28}, {490, 28},
}};
// clang-format on

inline constexpr std::size_t kCommTextLength = 800;
using CommText = std::array<std::uint8_t, kCommTextLength>;

// One record of data.dat before conversion.
struct OldDataRecord {
    static constexpr std::size_t size = 518;
    std::array<std::uint8_t, size> bytes{};

    std::span<std::uint8_t> field(DataField f) {
        return std::span(bytes).subspan(kDataFields[f - 1].offset, kDataFields[f - 1].width);
    }
    std::span<const std::uint8_t> field(DataField f) const {
        return std::span(bytes).subspan(kDataFields[f - 1].offset, kDataFields[f - 1].width);
    }
};

// One record of comm.dat: two uninterpreted bytes, then the free text.
struct CommRecord {
    static constexpr std::size_t size = 802;
    static constexpr std::size_t textOffset = 2;
    std::array<std::uint8_t, size> bytes{};

    std::span<std::uint8_t, kCommTextLength> text() { return std::span(bytes).subspan<textOffset, kCommTextLength>(); }
    std::span<const std::uint8_t, kCommTextLength> text() const {
        return std::span(bytes).subspan<textOffset, kCommTextLength>();
    }
};

// One record of data.dat after conversion: the old record unchanged, then
// 25 text lines.
struct NewDataRecord {
    static constexpr std::size_t size = 1743;
    static constexpr std::size_t lineCount = 25;
    static constexpr std::size_t lineWidth = 49;
    std::array<std::uint8_t, size> bytes{};

    std::span<std::uint8_t, OldDataRecord::size> oldPart() { return std::span(bytes).first<OldDataRecord::size>(); }
    std::span<const std::uint8_t, OldDataRecord::size> oldPart() const {
        return std::span(bytes).first<OldDataRecord::size>();
    }
    // k runs from 1 to 25.
    std::span<std::uint8_t, lineWidth> commLine(std::size_t k) {
        return std::span<std::uint8_t, lineWidth>(bytes.data() + lineOffset(k), lineWidth);
    }
    std::span<const std::uint8_t, lineWidth> commLine(std::size_t k) const {
        return std::span<const std::uint8_t, lineWidth>(bytes.data() + lineOffset(k), lineWidth);
    }
    static constexpr std::size_t lineOffset(std::size_t k) { return OldDataRecord::size + lineWidth * (k - 1); }
    // Lines 1 to textLines are cut from the cleaned comm text, line k from
    // 0-based position textStart(k): 1-based 1, 50, 100, ..., 750 (line 1 is
    // the odd one); the lines after them are blank.
    static constexpr std::size_t textLines = 16;
    static constexpr std::size_t textStart(std::size_t k) { return k == 1 ? 0 : 50 * (k - 1) - 1; }
};

static_assert(NewDataRecord::lineOffset(NewDataRecord::lineCount) + NewDataRecord::lineWidth == NewDataRecord::size);
static_assert(kDataFields.back().offset + kDataFields.back().width == OldDataRecord::size);

}  // namespace datconv
