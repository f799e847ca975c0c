#include "screen/conversion_screen.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "tests/test_support.h"

namespace datconv {
namespace {

using test::rowText;

struct Fixture {
    std::string out;
    TextScreen screen;
    ScreenWriter writer{screen};
    ProgressPanel panel{screen, writer};
    ConversionScreen conversion{screen, panel};
    explicit Fixture(bool redirected = false) : screen([this](std::string_view s) { out.append(s); }, redirected) {}

    int blocks() const {
        std::string bar = rowText(screen, 12, 2, 79);
        return static_cast<int>(std::count(bar.begin(), bar.end(), '\xDB'));
    }
};

TEST(ConversionScreen, NineRecordsShowFloatPercentages) {
    Fixture f;
    f.conversion.passStarted();
    const int percents[] = {20, 30, 40, 50, 60, 69, 80, 89, 100};
    const int blocks[] = {16, 23, 31, 39, 47, 55, 62, 70, 78};
    for (std::int16_t n = 1; n <= 9; ++n) {
        f.conversion.recordStarted(n, 9);
        EXPECT_EQ(rowText(f.screen, 1, 1, 28), "Converting Record  " + std::to_string(n) + "  of  9 ");
        f.conversion.recordLoaded(n, 9);
        std::string percent = std::string(" ") + std::to_string(percents[n - 1]) + " percent completed:";
        EXPECT_EQ(rowText(f.screen, 11, 2, 1 + static_cast<int>(percent.size())), percent) << n;
        EXPECT_EQ(f.blocks(), blocks[n - 1]) << n;
    }
    f.conversion.passFinished();
    EXPECT_EQ(rowText(f.screen, 3, 1, 20), "Conversion Complete ");
    EXPECT_EQ(rowText(f.screen, 13, 2, 79), "0" + std::string(76, ' ') + "9");
    EXPECT_EQ(f.screen.cursorRow(), 4);
    EXPECT_EQ(f.screen.cursorColumn(), 1);
    EXPECT_EQ(f.out, "\a");
}

// A display that notes row 1 and the bar's row whenever it is told of a
// change.
struct RowsSeen : Display {
    std::vector<std::string> seen;
    void changed(const TextScreen& screen) override { seen.push_back(rowText(screen, 1) + "|" + rowText(screen, 12)); }
    void flush(const TextScreen&) override {}
};

// Each record's drawing reaches the display as one change, whole: never a
// status line half rewritten, nor a panel half drawn.
TEST(ConversionScreen, ARecordReachesTheDisplayAsOneChangeWhole) {
    Fixture f;
    RowsSeen display;
    f.screen.setDisplay(&display);
    f.conversion.passStarted();
    for (std::int16_t n : {1, 9, 10, 5}) {
        display.seen.clear();
        f.conversion.recordStarted(n, 10);
        f.conversion.recordLoaded(n, 10);
        ASSERT_EQ(display.seen.size(), 2u) << n;
        const std::string line = rowText(f.screen, 1), bar = rowText(f.screen, 12);
        const std::string status = "Converting Record  " + std::to_string(n) + "  of  10 ";
        EXPECT_EQ(line.substr(0, status.size()), status);
        EXPECT_EQ(display.seen[0], line + "|" + display.seen[0].substr(81)) << n;  // the line whole, the bar not yet
        EXPECT_EQ(display.seen[1], line + "|" + bar) << n;
        // The panel counts from 0: n + 1 of 11.
        EXPECT_EQ(std::count(bar.begin(), bar.end(), '\xDB'), std::lround((n + 1) * 78.0 / 11)) << n;
    }
}

// Batches nest: only the outermost's end tells the display, and only when
// something was drawn.
TEST(ConversionScreen, OnlyTheOutermostBatchTellsTheDisplay) {
    Fixture f;
    RowsSeen display;
    f.screen.setDisplay(&display);
    {
        const TextScreen::Batch outer(f.screen);
        {
            const TextScreen::Batch inner(f.screen);
            f.screen.printText("a");
        }
        f.screen.printText("b");
        EXPECT_TRUE(display.seen.empty());
    }
    ASSERT_EQ(display.seen.size(), 1u);
    EXPECT_EQ(display.seen[0].substr(0, 2), "ab");
    { const TextScreen::Batch empty(f.screen); }
    EXPECT_EQ(display.seen.size(), 1u);
    f.screen.printText("c");
    EXPECT_EQ(display.seen.size(), 2u);
}

TEST(ConversionScreen, StatusLineSpacing) {
    Fixture f;
    f.conversion.passStarted();
    f.conversion.recordStarted(7, 120);
    EXPECT_EQ(rowText(f.screen, 1, 1, 31), "Converting Record  7  of  120  ");
    EXPECT_EQ(f.screen.cursorRow(), 2);
    f.conversion.recordStarted(1, 1);
    f.conversion.recordLoaded(1, 1);
    EXPECT_EQ(rowText(f.screen, 11, 2, 24), " 100 percent completed:");
    EXPECT_EQ(f.blocks(), 78);
}

TEST(ConversionScreen, EmptyRunShowsOnlyTheClosingMessage) {
    Fixture f;
    f.conversion.passStarted();
    f.conversion.passFinished();
    for (int r = 1; r <= 25; ++r) {
        std::string expected = r == 3 ? "Conversion Complete" + std::string(61, ' ') : std::string(80, ' ');
        EXPECT_EQ(rowText(f.screen, r), expected) << r;
    }
    EXPECT_EQ(f.out, "\a");
}

TEST(ConversionScreen, RedirectedOutputGetsTheLinesAndTheGridKeepsThePanel) {
    Fixture f(/*redirected=*/true);
    f.conversion.passStarted();
    for (std::int16_t n = 1; n <= 2; ++n) {
        f.conversion.recordStarted(n, 2);
        f.conversion.recordLoaded(n, 2);
    }
    f.conversion.passFinished();
    EXPECT_EQ(f.out, "Converting Record  1  of  2 \r\nConverting Record  2  of  2 \r\nConversion Complete\r\n\a");
    EXPECT_EQ(rowText(f.screen, 1), std::string(80, ' '));
    EXPECT_EQ(rowText(f.screen, 11, 2, 24), " 100 percent completed:");
}

// With nothing that could show the grid, the panel is left out; what goes to
// standard output is the same, byte for byte.
TEST(ConversionScreen, PanelNotDrawnWhereNothingShowsIt) {
    for (bool redirected : {false, true}) {
        Fixture shown(redirected);
        std::string out;
        TextScreen screen([&out](std::string_view s) { out.append(s); }, redirected);
        ScreenWriter writer{screen};
        ProgressPanel panel{screen, writer};
        ConversionScreen hidden{screen, panel, /*panelShown=*/false};
        for (ConversionScreen* c : {&shown.conversion, &hidden}) {
            c->passStarted();
            for (std::int16_t n = 1; n <= 3; ++n) {
                c->recordStarted(n, 3);
                c->recordLoaded(n, 3);
            }
            c->passFinished();
        }
        EXPECT_EQ(out, shown.out);
        for (int r = 10; r <= 14; ++r) EXPECT_EQ(rowText(screen, r), std::string(80, ' ')) << r;
        EXPECT_EQ(rowText(shown.screen, 11, 2, 24), " 100 percent completed:");
        EXPECT_EQ(rowText(screen, 1), rowText(shown.screen, 1));
        EXPECT_EQ(rowText(screen, 3), rowText(shown.screen, 3));
    }
}

// The panel is skipped only when neither its percentage nor its bar would
// change: over a long run the bar moves at records where the percentage
// stays, and the other way round. The figures are the test's own: the float
// fraction of records done, the percentage cut down, the bar rounded half to
// even.
TEST(ConversionScreen, EveryChangeOfPercentageOrBarIsDrawn) {
    Fixture f;
    f.conversion.passStarted();
    const std::int16_t count = 1000;
    int barOnly = 0, percentOnly = 0, lastPercent = -1, lastBlocks = -1;
    for (std::int16_t n = 1; n <= count; ++n) {
        f.conversion.recordStarted(n, count);
        f.conversion.recordLoaded(n, count);
        const float fraction = static_cast<float>(n + 1) / static_cast<float>(count + 1);
        const double bar = 78.0 * static_cast<double>(fraction);
        const double whole = std::floor(bar);
        const bool up = bar - whole > 0.5 || (bar - whole == 0.5 && static_cast<long long>(whole) % 2 == 1);
        const int blocks = static_cast<int>(whole) + (up ? 1 : 0);
        const int percent = static_cast<int>(std::floor(static_cast<double>(fraction) * 100.0));
        const std::string text = " " + std::to_string(percent) + " percent completed:";
        ASSERT_EQ(rowText(f.screen, 11, 2, 1 + static_cast<int>(text.size())), text) << n;
        ASSERT_EQ(f.blocks(), blocks) << n;
        if (blocks != lastBlocks && percent == lastPercent) ++barOnly;
        if (percent != lastPercent && blocks == lastBlocks) ++percentOnly;
        lastPercent = percent;
        lastBlocks = blocks;
    }
    EXPECT_GT(barOnly, 0);
    EXPECT_GT(percentOnly, 0);
}

// A pass that steps back to an earlier record (a write that failed after
// later records were shown) shows it whole, with no digit of the longer
// number left over.
TEST(ConversionScreen, AStepBackToAShorterNumberLeavesNoDigitBehind) {
    Fixture f;
    f.conversion.passStarted();
    f.conversion.recordStarted(1000, 2000);
    EXPECT_EQ(rowText(f.screen, 1, 1, 40), "Converting Record  1000  of  2000 " + std::string(6, ' '));
    f.conversion.recordStarted(999, 2000);
    EXPECT_EQ(rowText(f.screen, 1, 1, 40), "Converting Record  999  of  2000 " + std::string(7, ' '));
    f.conversion.recordStarted(7, 2000);
    EXPECT_EQ(rowText(f.screen, 1, 1, 40), "Converting Record  7  of  2000 " + std::string(9, ' '));
    EXPECT_EQ(f.screen.cursorRow(), 2);
}

}  // namespace
}  // namespace datconv
