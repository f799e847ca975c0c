// The printed lines of a terminal that cannot place the cursor, byte for
// byte.
#include "screen/printed_lines.h"

#include <gtest/gtest.h>

#include "screen/screen_writer.h"

namespace datconv {
namespace {

struct Fixture {
    TextScreen screen{[](std::string_view) {}, false};
    ScreenWriter writer{screen};
    PrintedLines lines;
    Fixture() { screen.clear(); }
    // Row row holds text and blanks after it.
    void print(const std::string& text, int row) {
        writer.PrintAt(text + std::string(TextScreen::columns - text.size(), ' '), row, 1, TextScreen::textAttribute);
    }
};

TEST(PrintedLines, ALineShownLastIsRewrittenInPlaceAndTheNextRowStartsANewOne) {
    Fixture f;
    EXPECT_EQ(f.lines.end(), "");
    f.print("Converting Record  9  of  10", 1);
    EXPECT_EQ(f.lines.show(f.screen), "Converting Record  9  of  10");
    EXPECT_EQ(f.lines.show(f.screen), "") << "nothing changed";
    f.print("Converting Record  10  of  10", 1);
    EXPECT_EQ(f.lines.show(f.screen), "\rConverting Record  10  of  10");
    // A shorter text covers what is left of the longer one.
    f.print("Converting", 1);
    EXPECT_EQ(f.lines.show(f.screen), "\rConverting" + std::string(19, ' ') + "\rConverting");
    f.print("Convertin", 1);
    EXPECT_EQ(f.lines.show(f.screen), "\rConvertin \rConvertin");
    f.print("Conversion Complete", 3);
    EXPECT_EQ(f.lines.show(f.screen), "\r\nConversion Complete");
    EXPECT_EQ(f.lines.end(), "\r\n");
}

// The panel (other colours), control codes and rows that became blank are not
// shown; a row's trailing blanks are not sent.
TEST(PrintedLines, OnlyTextInTheNormalColoursCounts) {
    Fixture f;
    f.writer.DrawBox(10, 1, 14, 80, 1, 31);
    f.writer.PrintAt("percent", 11, 3, 31);
    f.print(
        "A\x01"
        "B",
        2);
    EXPECT_EQ(f.lines.show(f.screen), "A B");
    f.print("", 2);
    EXPECT_EQ(f.lines.show(f.screen), "");
    f.print("C", 2);
    EXPECT_EQ(f.lines.show(f.screen), "\rC  \rC");
}

}  // namespace
}  // namespace datconv
