#include "screen/progress_panel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <utility>
#include <vector>

#include "tests/test_support.h"

namespace datconv {
namespace {

using test::rowText;

const std::string kFull = "\xDB";
const std::string kShade = "\xB0";
std::string times(const std::string& s, int n) { return test::repeat(s, static_cast<std::size_t>(n)); }

struct Fixture {
    TextScreen screen{[](std::string_view) {}, false};
    ScreenWriter writer{screen};
    ProgressPanel panel{screen, writer};
    Fixture() { screen.clear(); }
};

TEST(ProgressPanel, DrawsFramePercentBarAndRange) {
    Fixture f;
    f.screen.locate(10, 1);
    f.panel.show(0, 9, 6, 78, 31);
    EXPECT_EQ(rowText(f.screen, 10), std::string("\xDA") + std::string(78, '\xC4') + "\xBF");
    EXPECT_EQ(rowText(f.screen, 11), std::string("\xB3 69 percent completed:") + std::string(56, ' ') + "\xB3");
    EXPECT_EQ(rowText(f.screen, 12), "\xB3" + times(kFull, 55) + times(kShade, 23) + "\xB3");
    EXPECT_EQ(rowText(f.screen, 13), std::string("\xB3") + '0' + std::string(76, ' ') + "9\xB3");
    EXPECT_EQ(rowText(f.screen, 14), std::string("\xC0") + std::string(78, '\xC4') + "\xD9");
    for (int r = 10; r <= 14; ++r) EXPECT_TRUE(test::rowHasAttribute(f.screen, r, 1, 80, 31)) << r;
    EXPECT_TRUE(test::rowHasAttribute(f.screen, 9, 1, 80, 7));
    EXPECT_TRUE(test::rowHasAttribute(f.screen, 15, 1, 80, 7));
    EXPECT_EQ(f.screen.cursorRow(), 10);
    EXPECT_EQ(f.screen.cursorColumn(), 1);
}

// Float32 fractions: 7/10 is stored just below 0.7 and shows 69; 29/100 is
// stored just below 0.29 and shows 28 but rounds to 23 blocks.
TEST(ProgressPanel, PercentRoundsDownAndBarRoundsHalfToEven) {
    struct Case {
        std::int16_t lo, hi, current;
        int percent, blocks;
    } cases[] = {
        {0, 9, 6, 69, 55},    {0, 3, 2, 75, 58},   {0, 7, 1, 25, 20},   {0, 5, 5, 100, 78},
        {0, 100, 28, 28, 22}, {0, 99, 28, 28, 23}, {0, 3, 0, 25, 20},   {0, 1, 0, 50, 39},
        {0, 4, 0, 20, 16},    {0, 9, 8, 89, 70},   {0, 32766, 0, 0, 0}, {0, 32766, 32766, 100, 78},
    };
    for (const Case& c : cases) {
        Fixture f;
        f.screen.locate(1, 1);
        f.panel.show(c.lo, c.hi, c.current, 78, 31);
        std::string percentText = std::string(" ") + std::to_string(c.percent) + " percent completed:";
        EXPECT_EQ(rowText(f.screen, 2, 2, 1 + static_cast<int>(percentText.size())), percentText)
            << c.hi << "/" << c.current;
        EXPECT_EQ(rowText(f.screen, 3, 2, 79), times(kFull, c.blocks) + times(kShade, 78 - c.blocks))
            << c.hi << "/" << c.current;
    }
}

TEST(ProgressPanel, TiesOfTheBarGoToEven) {
    // width 39 at 1/2: 19.5 -> 20; width 117 at 1/2: 58.5 -> 58.
    EXPECT_EQ(ProgressPanel::figures(0, 1, 0, 39).blocks, 20);
    EXPECT_EQ(ProgressPanel::figures(0, 1, 0, 117).blocks, 58);
    EXPECT_EQ(ProgressPanel::figures(0, 1, 0, 78).blocks, 39);
}

// The figures as the float fraction and double arithmetic give them, with
// the rounding of the bar written out: the model the integer arithmetic
// must match.
struct ModelFigures {
    int percent, blocks;
    bool tie, up;
};
ModelFigures modelFigures(int done, int range, int width) {
    float fraction = static_cast<float>(done) / static_cast<float>(range);
    double bar = static_cast<double>(width) * static_cast<double>(fraction);
    double whole = std::floor(bar);
    double rest = bar - whole;
    bool up = rest > 0.5 || (rest == 0.5 && static_cast<long long>(whole) % 2 == 1);
    return {static_cast<int>(std::floor(static_cast<double>(fraction) * 100.0)), static_cast<int>(whole) + (up ? 1 : 0),
            rest == 0.5, up};
}

// Every range up to 64 in full, and the edges of the long ones (one record
// of 32767, the last, the middle), at widths from 1 to the largest.
TEST(ProgressPanel, FiguresMatchTheFloatFractionAtEveryEdge) {
    std::vector<std::pair<int, int>> doneAndRange;
    for (int range = 1; range <= 64; ++range)
        for (int done = 1; done <= range; ++done) doneAndRange.emplace_back(done, range);
    for (int range : {99, 100, 1000, 4096, 32766, 32767})
        for (int done : {1, 2, range / 3, range / 2, range / 2 + 1, range - 1, range})
            doneAndRange.emplace_back(done, range);
    int tiesUp = 0, tiesDown = 0, full = 0;
    for (int width : {1, 2, 3, 39, 78, 117, 1000, 32767}) {
        for (auto [done, range] : doneAndRange) {
            const ModelFigures m = modelFigures(done, range, width);
            // lo = 1 - range keeps hi at 0: the arithmetic sees only the differences.
            const auto lo = static_cast<std::int16_t>(1 - range);
            const auto current = static_cast<std::int16_t>(lo + done - 1);
            const ProgressPanel::Figures f = ProgressPanel::figures(lo, 0, current, static_cast<std::int16_t>(width));
            ASSERT_EQ(f, (ProgressPanel::Figures{m.percent, m.blocks}))
                << done << "/" << range << " at width " << width;
            if (m.tie) ++(m.up ? tiesUp : tiesDown);
            if (done == range) ++full;
        }
    }
    // The table reaches both ways of a tie and the whole bar.
    EXPECT_GT(tiesUp, 0);
    EXPECT_GT(tiesDown, 0);
    EXPECT_GT(full, 0);
}

TEST(ProgressPanel, RangeLineAndNarrowWidths) {
    Fixture f;
    f.screen.locate(3, 5);
    f.panel.show(-5, 120, 0, 10, 31);
    EXPECT_EQ(rowText(f.screen, 6, 5, 16), "\xB3-5     120\xB3");
    EXPECT_EQ(rowText(f.screen, 4, 6, 15), " 4 percent");  // cut at the width
    // The buffer follows a new width.
    f.screen.locate(3, 5);
    f.panel.show(0, 9, 9, 3, 31);
    EXPECT_EQ(rowText(f.screen, 4, 5, 9), "\xB3 10\xB3");
    EXPECT_EQ(rowText(f.screen, 6, 5, 9),
              "\xB3"
              "0 9\xB3");
}

}  // namespace
}  // namespace datconv
