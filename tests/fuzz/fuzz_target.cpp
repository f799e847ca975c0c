// Fuzz target. The first byte picks what is fuzzed:
//   0: cleanCommText, buildNewRecord and convertRecord (as chosen, and each
//      build this CPU runs) against the literal model;
//   1: the progress panel on arguments it supports (lines exactly width
//      cells, bar and percentage as the figures say, nothing drawn outside);
//   2: a sequence of text screen and screen writer operations on arguments
//      they support (the cursor stays on the screen, cells stay in the grid).
// Built with -fsanitize=fuzzer under Clang; otherwise linked with a main that
// replays files.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "records/record_converter.h"
#include "screen/progress_panel.h"
#include "screen/screen_writer.h"
#include "screen/text_screen.h"
#include "tests/convert_record_builds.h"
#include "tests/literal_model.h"

namespace {

using namespace datconv;

// Reads the input a byte or a number at a time; zeros once it runs out.
class Input {
public:
    Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    std::uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
    int number(int lo, int hi) {  // in [lo, hi]
        unsigned v = byte() | (static_cast<unsigned>(byte()) << 8);
        return lo + static_cast<int>(v % static_cast<unsigned>(hi - lo + 1));
    }
    bool done() const { return pos_ >= size_; }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

void check(bool ok) {
    if (!ok) std::abort();
}

void fuzzConverter(Input& in) {
    std::string text(800, ' ');
    for (char& c : text) c = static_cast<char>(in.byte() ^ 0x20);  // zeros past the end read as spaces
    std::string old(518, '\0');
    for (char& c : old) c = static_cast<char>(in.byte());
    const RecordConverter conv;
    CommText t;
    std::copy(text.begin(), text.end(), t.begin());
    CommText cleaned = conv.cleanCommText(t);
    check(std::string(cleaned.begin(), cleaned.end()) == model::cleanCommText(text));
    OldDataRecord oldRecord;
    std::copy(old.begin(), old.end(), oldRecord.bytes.begin());
    NewDataRecord rec = conv.buildNewRecord(oldRecord, cleaned);
    const std::string expected = model::buildNewRecord(old, std::string(cleaned.begin(), cleaned.end()));
    check(std::string(rec.bytes.begin(), rec.bytes.end()) == expected);
    // The one step the pass takes, as chosen and each build by itself, each
    // record in a block of its own size so that the sanitizers catch a read
    // or write past it.
    const std::vector<std::uint8_t> textBytes(text.begin(), text.end());
    const std::vector<std::uint8_t> oldBytes(old.begin(), old.end());
    std::vector<std::uint8_t> built(NewDataRecord::size, 0xEE);
    const std::span<const std::uint8_t, OldDataRecord::size> oldSpan(oldBytes.data(), oldBytes.size());
    const std::span<const std::uint8_t, kCommTextLength> textSpan(textBytes.data(), textBytes.size());
    const std::span<std::uint8_t, NewDataRecord::size> out(built.data(), built.size());
    conv.convertRecord(oldSpan, textSpan, out);
    check(std::string(built.begin(), built.end()) == expected);
    for (const test::ConvertRecordBuild& build : test::convertRecordBuilds()) {
        if (!build.runsHere()) continue;
        std::fill(built.begin(), built.end(), 0xEE);
        build.convert(oldSpan, textSpan, out);
        check(std::string(built.begin(), built.end()) == expected);
    }
}

void fuzzPanel(Input& in) {
    TextScreen screen([](std::string_view) {}, false);
    ScreenWriter writer(screen);
    ProgressPanel panel(screen, writer);
    for (auto& c : screen.cells()) c = Cell{'.', 0x42};
    for (int round = 0; round < 4 && !in.done(); ++round) {
        auto lo = static_cast<std::int16_t>(in.number(-32768, 32767));
        auto hi = static_cast<std::int16_t>(std::min(32767, lo + in.number(0, 32766)));
        auto current = static_cast<std::int16_t>(in.number(lo, hi));
        const int hiDigits = static_cast<int>(std::to_string(hi).size());
        auto width = static_cast<std::int16_t>(in.number(std::max(1, hiDigits), 78));
        const int row = in.number(1, 21);
        const int column = in.number(1, 80 - width - 1);
        auto attribute = static_cast<std::int16_t>(in.number(0, 254));
        screen.locate(row, column);
        panel.show(lo, hi, current, width, attribute);
        check(screen.cursorRow() == row && screen.cursorColumn() == column);
        const auto f = ProgressPanel::figures(lo, hi, current, width);
        check(f.percent >= 0 && f.percent <= 100 && f.blocks >= 0 && f.blocks <= width);
        for (int i = 0; i < width; ++i) {
            const Cell& bar = screen.cell(row + 2, column + 1 + i);
            check(bar.ch == (i < f.blocks ? 219 : 176) && bar.attr == (attribute & 0xFF));
        }
        std::string hiText = std::to_string(hi);
        for (std::size_t i = 0; i < hiText.size(); ++i)
            check(screen.cell(row + 3, column + width - static_cast<int>(hiText.size() - 1 - i)).ch == hiText[i]);
        std::string percent = " " + std::to_string(f.percent) + " percent completed:";
        for (int i = 0; i < width; ++i)
            check(screen.cell(row + 1, column + 1 + i).ch ==
                  (i < static_cast<int>(percent.size()) ? percent[static_cast<std::size_t>(i)] : ' '));
        check(screen.cell(row, column).ch == 218 && screen.cell(row + 4, column + width + 1).ch == 217);
        if (round == 0) {  // nothing drawn outside the panel
            for (int r = 1; r <= 25; ++r)
                for (int c = 1; c <= 80; ++c) {
                    bool inside = r >= row && r <= row + 4 && c >= column && c <= column + width + 1;
                    if (!inside) check(screen.cell(r, c) == (Cell{'.', 0x42}));
                }
        }
    }
}

void fuzzScreen(Input& in) {
    std::string out;
    TextScreen screen([&](std::string_view s) { out.append(s); }, in.byte() & 1);
    ScreenWriter writer(screen);
    while (!in.done()) {
        switch (in.byte() % 7) {
        case 0: screen.clear(); break;
        case 1: screen.locate(in.number(1, 25), in.number(1, 80)); break;
        case 2: {
            std::string text(static_cast<std::size_t>(in.number(0, 100)), ' ');
            for (char& c : text) c = static_cast<char>(32 + in.byte() % 95);
            screen.printText(text);
            break;
        }
        case 3: screen.printNumber(static_cast<std::int16_t>(in.number(-32768, 32767))); break;
        case 4: screen.newLine(); break;
        case 5: {
            int row = in.number(1, 25), column = in.number(1, 80);
            int room = TextScreen::cellCount - ((row - 1) * 80 + column - 1);
            std::string text(static_cast<std::size_t>(in.number(0, std::min(room, 200))), '\0');
            for (char& c : text) c = static_cast<char>(in.byte());
            writer.PrintAt(text, row, column, in.byte());
            break;
        }
        case 6: {
            int top = in.number(1, 23), left = in.number(1, 78);
            int bottom = in.number(top + 2, 25), right = in.number(left + 2, 80);
            writer.DrawBox(top, left, bottom, right, in.byte() | (in.byte() << 8), in.byte());
            break;
        }
        }
        check(screen.cursorRow() >= 1 && screen.cursorRow() <= 25);
        check(screen.cursorColumn() >= 1 && screen.cursorColumn() <= 80);
    }
    screen.flush();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    Input in(data + 1, size - 1);
    switch (data[0] % 3) {
    case 0: fuzzConverter(in); break;
    case 1: fuzzPanel(in); break;
    case 2: fuzzScreen(in); break;
    }
    return 0;
}
