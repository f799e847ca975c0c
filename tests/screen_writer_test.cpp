#include "screen/screen_writer.h"

#include <gtest/gtest.h>

#include "tests/test_support.h"

namespace datconv {
namespace {

using test::rowText;

struct Fixture {
    TextScreen screen{[](std::string_view) {}, false};
    ScreenWriter writer{screen};
    Fixture() { screen.clear(); }
};

TEST(ScreenWriter, PrintAtWritesCellsWithoutMovingTheCursor) {
    Fixture f;
    f.screen.locate(3, 4);
    f.writer.PrintAt("", 5, 5, 31);
    EXPECT_EQ(rowText(f.screen, 5), std::string(80, ' '));
    EXPECT_TRUE(test::rowHasAttribute(f.screen, 5, 1, 80, 7));
    f.writer.PrintAt("hello", 5, 78, 31);  // runs on into the next row
    EXPECT_EQ(rowText(f.screen, 5, 78, 80), "hel");
    EXPECT_EQ(rowText(f.screen, 6, 1, 3), "lo ");
    EXPECT_TRUE(test::rowHasAttribute(f.screen, 6, 1, 2, 31));
    EXPECT_TRUE(test::rowHasAttribute(f.screen, 6, 3, 80, 7));
    EXPECT_EQ(f.screen.cursorRow(), 3);
    EXPECT_EQ(f.screen.cursorColumn(), 4);
}

TEST(ScreenWriter, AttributeTwoFiftyFiveKeepsColours) {
    Fixture f;
    f.writer.PrintAt(std::string(10, ' '), 2, 1, 31);
    f.writer.PrintAt("abc", 2, 3, 255);
    EXPECT_EQ(rowText(f.screen, 2, 1, 10), "  abc     ");
    EXPECT_TRUE(test::rowHasAttribute(f.screen, 2, 1, 10, 31));
    f.writer.DrawBox(2, 1, 4, 10, 1, 255);
    EXPECT_TRUE(test::rowHasAttribute(f.screen, 2, 1, 10, 31));
    EXPECT_TRUE(test::rowHasAttribute(f.screen, 3, 1, 1, 7));
}

TEST(ScreenWriter, FullWidthSingleFrame) {
    Fixture f;
    f.writer.PrintAt("inside", 12, 5, 7);
    f.screen.locate(20, 20);
    f.writer.DrawBox(10, 1, 14, 80, 1, 31);
    EXPECT_EQ(rowText(f.screen, 10), std::string("\xDA") + std::string(78, '\xC4') + "\xBF");
    for (int r = 11; r <= 13; ++r) {
        EXPECT_EQ(rowText(f.screen, r, 1, 1), "\xB3") << r;
        EXPECT_EQ(rowText(f.screen, r, 80, 80), "\xB3") << r;
        EXPECT_TRUE(test::rowHasAttribute(f.screen, r, 1, 1, 31));
        EXPECT_TRUE(test::rowHasAttribute(f.screen, r, 80, 80, 31));
        EXPECT_TRUE(test::rowHasAttribute(f.screen, r, 2, 79, 7)) << r;  // inside untouched
    }
    EXPECT_EQ(rowText(f.screen, 12, 5, 10), "inside");
    EXPECT_EQ(rowText(f.screen, 14), std::string("\xC0") + std::string(78, '\xC4') + "\xD9");
    EXPECT_TRUE(test::rowHasAttribute(f.screen, 10, 1, 80, 31));
    EXPECT_TRUE(test::rowHasAttribute(f.screen, 14, 1, 80, 31));
    EXPECT_EQ(f.screen.cursorRow(), 20);
    EXPECT_EQ(f.screen.cursorColumn(), 20);
}

TEST(ScreenWriter, BoxStyles) {
    struct Case {
        int style;
        const char* top;  // top-left, horizontal, top-right
        const char* side;  // vertical
        const char* bottom;
    } cases[] = {
        // One style a line.
        // clang-format off
        {1, "\xDA\xC4\xBF", "\xB3", "\xC0\xC4\xD9"},
        {2, "\xC9\xCD\xBB", "\xBA", "\xC8\xCD\xBC"},
        {3, "\xD5\xCD\xB8", "\xB3", "\xD4\xCD\xBE"},
        {4, "\xD6\xC4\xB7", "\xBA", "\xD3\xC4\xBD"},
        {219, "\xDB\xDB\xDB", "\xDB", "\xDB\xDB\xDB"},
        {0x141, "AAA", "A", "AAA"},  // only the low byte counts
        // clang-format on
    };
    for (const Case& c : cases) {
        Fixture f;
        f.writer.DrawBox(2, 3, 4, 5, c.style, 7);
        EXPECT_EQ(rowText(f.screen, 2, 3, 5), c.top) << c.style;
        EXPECT_EQ(rowText(f.screen, 3, 3, 5), std::string(c.side) + " " + c.side) << c.style;
        EXPECT_EQ(rowText(f.screen, 4, 3, 5), c.bottom) << c.style;
    }
}

}  // namespace
}  // namespace datconv
