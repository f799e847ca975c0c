#include "screen/text_screen.h"

#include <gtest/gtest.h>

#include <cstring>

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
