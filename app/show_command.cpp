#include "app/show_command.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "app/check_command.h"
#include "app/output_status.h"
#include "pass/failure.h"
#include "pass/preflight.h"
#include "pass/record_stream.h"
#include "pass/working_directory.h"
#include "records/loss_survey.h"
#include "records/record_converter.h"
#include "screen/cp437.h"

namespace datconv {
namespace {

// The old program showed the text as 16 lines of 50.
constexpr std::size_t kOldWidth = 50;
constexpr std::size_t kOldLines = kCommTextLength / kOldWidth;
constexpr std::size_t kNewWidth = NewDataRecord::lineWidth;
constexpr std::size_t kNewLines = NewDataRecord::lineCount;

constexpr char kMadeSpace = '^';
constexpr char kDropped = '-';

// One mark per byte of the old text and per cell of the new lines.
struct Marks {
    std::array<char, kCommTextLength> old;
    std::array<std::array<char, kNewWidth>, kNewLines> lines;
};

// The spaces that trimming takes from the front of s; none when s is all
// spaces, since then nothing else moves and nothing shows the difference.
std::size_t leadingSpaces(std::span<const std::uint8_t> s) {
    std::size_t n = 0;
    while (n < s.size() && s[n] == ' ') ++n;
    return n == s.size() ? 0 : n;
}

// Follows each character of the old text to where the converter puts it.
// Which bytes become spaces is read off the converter's own cleaned text;
// only where the text and each line are cut, and that trimming takes
// spaces, is known here.
Marks markChanges(std::span<const std::uint8_t, kCommTextLength> text, const CommText& cleaned) {
    Marks m;
    m.old.fill(' ');
    for (auto& line : m.lines) line.fill(' ');
    // Where each position of the cleaned text lands: line (0: none), column;
    // or whether it is among the leading spaces a line loses.
    std::array<std::size_t, kCommTextLength> lineOf{}, columnOf{};
    std::array<bool, kCommTextLength> lineIndent{};
    for (std::size_t k = 1; k <= NewDataRecord::textLines; ++k) {
        const std::size_t start = NewDataRecord::textStart(k);
        const std::size_t indent = leadingSpaces(std::span(cleaned).subspan(start, kNewWidth));
        for (std::size_t j = 0; j < kNewWidth; ++j) {
            lineIndent[start + j] = j < indent;
            lineOf[start + j] = j < indent ? 0 : k;
            columnOf[start + j] = j < indent ? 0 : j - indent;
        }
    }
    // The text's leading spaces go, and the rest moves left.
    const std::size_t shift = leadingSpaces(text);
    for (std::size_t p = 0; p < shift; ++p) m.old[p] = kDropped;
    for (std::size_t p = shift; p < kCommTextLength; ++p) {
        const std::size_t q = p - shift;
        if (text[p] != ' ' && cleaned[q] == ' ') {
            m.old[p] = kMadeSpace;
            if (lineOf[q]) m.lines[lineOf[q] - 1][columnOf[q]] = kMadeSpace;
        } else if (text[p] != ' ' ? lineOf[q] == 0 : lineIndent[q]) {
            m.old[p] = kDropped;  // in no line, or a space that its line's trimming takes
        }
    }
    return m;
}

// One column per byte, so that the marks line up.
std::string_view glyph(std::uint8_t b) {
    if (b == 0) return "\xE2\x90\x80";  // U+2400 SYMBOL FOR NULL
    if (b == 255) return "\xE2\x8D\xBD";  // U+237D SHOULDERED OPEN BOX (the PC shows 255 blank)
    return cp437Glyph(b);
}

std::string_view attributeFor(char mark) {
    switch (mark) {
    case kMadeSpace: return "\x1b[7m";  // reverse video
    case kDropped: return "\x1b[41m";  // red background: shows a dropped space too
    default: return "\x1b[m";
    }
}

void appendLine(std::string& out, std::size_t number, std::span<const std::uint8_t> bytes, std::span<const char> marks,
                MarkStyle style) {
    char label[8];
    std::snprintf(label, sizeof label, "%2zu |", number);
    out += label;
    char current = ' ';
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (style == MarkStyle::videoAttributes && marks[i] != current) out += attributeFor(current = marks[i]);
        out += glyph(bytes[i]);
    }
    if (current != ' ') out += attributeFor(' ');
    out += "|\n";
    if (style != MarkStyle::markerLines) return;
    std::string_view line(marks.data(), marks.size());
    const std::size_t end = line.find_last_not_of(' ');
    if (end != std::string_view::npos) out.append("    ").append(line.substr(0, end + 1)).append("\n");
}

}  // namespace

std::string formatRecord(std::int64_t recordNumber, std::int64_t recordCount,
                         std::span<const std::uint8_t, kCommTextLength> text, MarkStyle style) {
    const RecordConverter converter;
    const CommText cleaned = converter.cleanCommText(text);
    // The lines do not depend on the old data record.
    const NewDataRecord converted = converter.buildNewRecord(OldDataRecord{}, cleaned);
    const Marks marks = markChanges(text, cleaned);

    std::string out;
    out += "comm.dat record " + std::to_string(recordNumber) + " of " + std::to_string(recordCount) +
           ", as shown before: 16 lines of 50 characters\n";
    for (std::size_t k = 0; k < kOldLines; ++k)
        appendLine(out, k + 1, text.subspan(k * kOldWidth, kOldWidth),
                   std::span(marks.old).subspan(k * kOldWidth, kOldWidth), style);
    out += "and as converted: 25 lines of 49 characters\n";
    for (std::size_t k = 1; k <= kNewLines; ++k) appendLine(out, k, converted.commLine(k), marks.lines[k - 1], style);
    out += style == MarkStyle::markerLines ? "Marks: ^ made a space, - dropped"
                                           : "Marks: reverse video made a space, red dropped";
    out += " (in no line, or a leading space that goes)\n";

    LossSurvey survey;
    survey.add(recordNumber, text);
    out += "This record would lose:\n";
    for (const LossLabel& row : kLossLabels) {
        char counted[64];
        std::snprintf(counted, sizeof counted, "  %-36s %8lld\n", row.label,
                      static_cast<long long>(survey.tally(row.kind).count));
        out += counted;
    }
    return out;
}

int runShow(Disk& disk, std::int64_t recordNumber, const std::optional<std::string>& directory, std::FILE* out,
            std::FILE* err, MarkStyle style) {
    if (directory) {
        if (auto failure = enterDirectory(disk, *directory)) {
            printRefusal(out, *failure);
            return finishOutput(out, 255, err);
        }
    }
    // Whatever stops a run before it converts stops the showing too; a
    // read-only old file only stops it from replacing the old files.
    const Preflight p = inspectDirectory(disk);
    if (p.refusal && !p.refusal->afterConverting) {
        printRefusal(out, *p.refusal);
        return finishOutput(out, 255, err);
    }
    if (recordNumber > p.recordCount) {
        if (p.recordCount == 0)
            std::fprintf(err, "datconv: no record %lld in %s: it holds no records\n",
                         static_cast<long long>(recordNumber), p.comm.name.c_str());
        else
            std::fprintf(err, "datconv: no record %lld in %s: its records are 1 to %lld\n",
                         static_cast<long long>(recordNumber), p.comm.name.c_str(),
                         static_cast<long long>(p.recordCount));
        return 2;
    }
    CommRecord record;
    auto keep = [&](std::int64_t, std::span<const std::uint8_t> bytes) {
        std::copy(bytes.begin(), bytes.end(), record.bytes.begin());
    };
    if (auto failure =
            readRecords(disk, p.comm.name, FileUnit::comm, CommRecord::size, recordNumber, keep, recordNumber)) {
        printRefusal(out, *failure);
        return finishOutput(out, 255, err);
    }
    const std::string shown = formatRecord(recordNumber, p.recordCount, record.text(), style);
    std::fwrite(shown.data(), 1, shown.size(), out);
    return finishOutput(out, 0, err);
}

}  // namespace datconv
