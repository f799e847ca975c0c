#include "screen/text_screen.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/test_support.h"

namespace datconv {
namespace {

using test::rowText;

std::string spaces(std::size_t n) { return std::string(n, ' '); }

struct Screen {
    std::string out;
    TextScreen screen{[this](std::string_view s) { out.append(s); }, false};
};

TEST(TextScreen, StatusLineLeavesCursorOnNextRow) {
    Screen s;
    s.screen.clear();
    s.screen.locate(1, 1);
    s.screen.printText("Converting Record ");
    s.screen.printNumber(12);
    s.screen.printText(" of ");
    s.screen.printNumber(340);
    s.screen.newLine();
    EXPECT_EQ(rowText(s.screen, 1), "Converting Record  12  of  340 " + spaces(49));
    EXPECT_EQ(s.screen.cursorRow(), 2);
    EXPECT_EQ(s.screen.cursorColumn(), 1);
    EXPECT_TRUE(test::rowHasAttribute(s.screen, 1, 1, 80, 7));
}

TEST(TextScreen, NumberText) {
    struct Case {
        std::int16_t n;
        const char* printed;
    } cases[] = {{5, " 5 "}, {-12, "-12 "}, {0, " 0 "}, {32767, " 32767 "}, {-32768, "-32768 "}};
    for (const Case& c : cases) {
        Screen s;
        s.screen.clear();
        s.screen.printNumber(c.n);
        EXPECT_EQ(rowText(s.screen, 1, 1, static_cast<int>(std::strlen(c.printed))), c.printed) << c.n;
        // Redirected, the number is made apart from the grid's.
        std::string out;
        TextScreen redirected([&](std::string_view b) { out.append(b); }, true);
        redirected.printNumber(c.n);
        redirected.flush();
        EXPECT_EQ(out, c.printed) << c.n;
    }
}

// Every 16-bit number, redirected and in the grid, against its text made by
// the standard library.
TEST(TextScreen, EveryNumberPrintsItsDigits) {
    std::string out;
    TextScreen redirected([&](std::string_view b) { out.append(b); }, true);
    Screen grid;
    for (int n = -32768; n <= 32767; ++n) {
        const std::string want = (n < 0 ? "-" : " ") + std::to_string(n < 0 ? -n : n) + " ";
        out.clear();
        redirected.printNumber(static_cast<std::int16_t>(n));
        redirected.newLine();
        redirected.flush();
        ASSERT_EQ(out, want + "\r\n") << n;
        grid.screen.locate(1, 1);
        grid.screen.printNumber(static_cast<std::int16_t>(n));
        ASSERT_EQ(rowText(grid.screen, 1, 1, static_cast<int>(want.size())), want) << n;
        ASSERT_EQ(TextScreen::numberText(static_cast<std::int16_t>(n)), want.substr(0, want.size() - 1)) << n;
    }
}

// Every length at the places it fits on a row: exactly its own cells take
// its characters in attribute 7, the cells around keep theirs.
TEST(TextScreen, AnItemOnARowSetsItsCellsAndNoOthers) {
    const Cell before{'.', 0x1F};
    for (int length = 1; length <= 80; ++length) {
        for (int column : {1, 2, 3, 5, 80 - length, 81 - length}) {
            if (column < 1 || column + length > 81) continue;
            Screen s;
            for (Cell& c : s.screen.cells()) c = before;
            std::string text;
            for (int i = 0; i < length; ++i) text += static_cast<char>('A' + (i * 7 + length) % 26);
            s.screen.locate(2, column);
            s.screen.printText(text);
            for (int row = 1; row <= 3; ++row) {
                for (int col = 1; col <= 80; ++col) {
                    const bool inside = row == 2 && col >= column && col < column + length;
                    const Cell want = inside ? Cell{static_cast<std::uint8_t>(text[col - column]), 7} : before;
                    ASSERT_EQ(s.screen.cell(row, col), want) << length << " at " << column << ": " << row << "," << col;
                }
            }
            EXPECT_EQ(s.screen.cursorColumn(), column + length <= 80 ? column + length : 1) << length;
        }
    }
}

TEST(TextScreen, ClearBlanksEverythingAndHomesTheCursor) {
    Screen s;
    s.screen.cells().front() = Cell{'x', 31};
    s.screen.cells().back() = Cell{'y', 31};
    s.screen.locate(7, 9);
    s.screen.clear();
    for (int r = 1; r <= 25; ++r) {
        EXPECT_EQ(rowText(s.screen, r), spaces(80)) << r;
        EXPECT_TRUE(test::rowHasAttribute(s.screen, r, 1, 80, 7)) << r;
    }
    EXPECT_EQ(s.screen.cursorRow(), 1);
    EXPECT_EQ(s.screen.cursorColumn(), 1);
    EXPECT_TRUE(s.screen.cursorHidden());
}

TEST(TextScreen, ShorterTextLeavesTheRestStanding) {
    Screen s;
    s.screen.clear();
    s.screen.printText("Converting Record  100 ");
    s.screen.locate(1, 1);
    s.screen.printText("Short");
    EXPECT_EQ(rowText(s.screen, 1, 1, 23), "Shortrting Record  100 ");
}

TEST(TextScreen, WrapIsPendingAfterColumnEighty) {
    Screen s;
    s.screen.clear();
    s.screen.locate(5, 1);
    s.screen.printText(std::string(80, 'a'));
    EXPECT_EQ(s.screen.cursorRow(), 6);
    EXPECT_EQ(s.screen.cursorColumn(), 1);
    EXPECT_EQ(rowText(s.screen, 6), spaces(80));  // nothing moved yet
    s.screen.printText("b");
    EXPECT_EQ(rowText(s.screen, 6, 1, 2), "b ");
}

TEST(TextScreen, ItemThatDoesNotFitStartsANewLine) {
    Screen s;
    s.screen.clear();
    s.screen.locate(1, 75);
    s.screen.printText("abcdef");  // exactly fits: 75..80
    EXPECT_EQ(rowText(s.screen, 1, 75, 80), "abcdef");
    s.screen.locate(3, 76);
    s.screen.printText("abcdef");  // one too many
    EXPECT_EQ(rowText(s.screen, 3, 76, 80), spaces(5));
    EXPECT_EQ(rowText(s.screen, 4, 1, 6), "abcdef");
    s.screen.locate(6, 1);
    s.screen.printText(std::string(90, 'z'));  // from column 1 it just wraps
    EXPECT_EQ(rowText(s.screen, 6), std::string(80, 'z'));
    EXPECT_EQ(rowText(s.screen, 7, 1, 11), std::string(10, 'z') + " ");
}

TEST(TextScreen, NewLineScrollsRowsOneToTwentyFour) {
    Screen s;
    s.screen.clear();
    s.screen.locate(1, 1);
    s.screen.printText("top");
    s.screen.locate(24, 1);
    s.screen.printText("bottom");
    s.screen.locate(25, 1);
    s.screen.printText("status");
    s.screen.locate(24, 1);
    s.screen.newLine();
    EXPECT_EQ(rowText(s.screen, 1, 1, 3), "   ");  // "top" scrolled away
    EXPECT_EQ(rowText(s.screen, 23, 1, 6), "bottom");
    EXPECT_EQ(rowText(s.screen, 24), spaces(80));
    EXPECT_EQ(rowText(s.screen, 25, 1, 6), "status");
    EXPECT_EQ(s.screen.cursorRow(), 24);
    s.screen.locate(25, 10);
    s.screen.newLine();
    EXPECT_EQ(rowText(s.screen, 22, 1, 6), "bottom");
    EXPECT_EQ(rowText(s.screen, 25, 1, 6), "status");
    EXPECT_EQ(s.screen.cursorRow(), 24);
    EXPECT_EQ(s.screen.cursorColumn(), 1);
}

TEST(TextScreen, RedirectedPrintingGoesToOutputWithItsOwnColumns) {
    std::string out;
    TextScreen screen([&](std::string_view b) { out.append(b); }, true);
    screen.clear();
    screen.locate(1, 1);
    screen.printText("Converting Record ");
    screen.printNumber(7);
    screen.printText(" of ");
    screen.printNumber(120);
    screen.newLine();
    screen.printText(std::string(78, 'x'));
    screen.printNumber(123);  // " 123 " does not fit in the 3 columns left
    screen.bell();
    EXPECT_EQ(out, "Converting Record  7  of  120 \r\n" + std::string(78, 'x') + "\r\n 123 \a");
    EXPECT_EQ(rowText(screen, 1), spaces(80));  // the grid saw none of it
    EXPECT_EQ(screen.cursorRow(), 1);
}

// As stdio buffers a file: writes of 16 KiB or more, each ending at a line
// end, whatever the items' lengths; an item longer than the whole buffer is
// held whole too.
TEST(TextScreen, RedirectedTextIsWrittenInBlocksEndingAtLineEnds) {
    std::vector<std::string> writes;
    TextScreen screen([&](std::string_view b) { writes.emplace_back(b); }, true);
    std::string expected;
    for (int n = 1; n <= 1500; ++n) {
        screen.printText("Converting Record ");
        screen.printNumber(static_cast<std::int16_t>(n));
        screen.printText(" of ");
        screen.printNumber(1500);
        screen.newLine();
        expected += "Converting Record  " + std::to_string(n) + "  of  1500 \r\n";
        if (n == 700) {
            screen.printText(std::string(40000, 'y'));
            screen.newLine();
            expected += std::string(40000, 'y') + "\r\n";
        }
    }
    screen.bell();
    expected += '\a';
    std::string all;
    for (const std::string& w : writes) all += w;
    EXPECT_EQ(all, expected);
    ASSERT_GE(writes.size(), 4u);
    for (std::size_t i = 0; i + 1 < writes.size(); ++i) {
        EXPECT_GE(writes[i].size(), 16u * 1024) << i;
        EXPECT_TRUE(writes[i].ends_with("\r\n")) << i;
    }
    EXPECT_LT(writes.back().size(), 16u * 1024 + 80);
}

TEST(TextScreen, BellMakesTheDisplayCatchUpFirst) {
    struct Recorder : Display {
        std::string* out;
        explicit Recorder(std::string* o) : out(o) {}
        void changed(const TextScreen&) override { *out += "[changed]"; }
        void flush(const TextScreen&) override { *out += "[flush]"; }
    };
    std::string out;
    TextScreen screen([&](std::string_view b) { out.append(b); }, false);
    Recorder display(&out);
    screen.setDisplay(&display);
    screen.printText("x");
    screen.bell();
    EXPECT_EQ(out, "[changed][flush]\a");
}

}  // namespace
}  // namespace datconv
