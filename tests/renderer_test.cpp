#include "screen/renderer.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <set>

#include "screen/cp437.h"
#include "screen/glyph_set.h"
#include "screen/screen_writer.h"

namespace datconv {
namespace {

std::size_t count(const std::string& haystack, const std::string& needle) {
    std::size_t n = 0;
    for (auto p = haystack.find(needle); p != std::string::npos; p = haystack.find(needle, p + 1)) ++n;
    return n;
}

struct Fixture {
    TextScreen screen{[](std::string_view) {}, false};
    ScreenWriter writer{screen};
    Renderer renderer;
    Fixture() = default;
    explicit Fixture(GlyphSet glyphs) : renderer(std::move(glyphs)) {}
};

TEST(Renderer, FirstFrameIsCompleteThenOnlyChangesAreSent) {
    Fixture f;
    f.screen.clear();
    f.writer.PrintAt("ab", 2, 79, 7);
    // The blanks come from the clear, in the terminal's default colours; the
    // cursor is sent home since the terminal's position is unknown.
    EXPECT_EQ(f.renderer.render(f.screen, 25, 80), "\x1b[0m\x1b[2J\x1b[?25l\x1b[2;79Hab\x1b[1;1H");
    EXPECT_EQ(f.renderer.render(f.screen, 25, 80), "");

    f.writer.PrintAt("X", 5, 10, 31);
    EXPECT_EQ(f.renderer.render(f.screen, 25, 80), "\x1b[5;10H\x1b[0;97;44mX\x1b[1;1H\x1b[0m");

    f.writer.PrintAt("\xDB\xB0", 12, 2, 31);  // runs of cells need no cursor moves between them
    f.screen.locate(4, 1);
    EXPECT_EQ(f.renderer.render(f.screen, 25, 80), "\x1b[12;2H\x1b[0;97;44m\u2588\u2591\x1b[4;1H\x1b[0m");

    f.screen.locate(6, 3);  // only the cursor moved
    EXPECT_EQ(f.renderer.render(f.screen, 25, 80), "\x1b[6;3H");

    f.screen.printText("Hi");  // at the cursor: no move needed before, none after
    EXPECT_EQ(f.renderer.render(f.screen, 25, 80), "Hi");
}

TEST(Renderer, InvalidateRepaintsEveryCellAndHidesTheCursorAgain) {
    Fixture f;
    f.screen.clear();
    f.writer.PrintAt("Q", 25, 80, 31);
    f.renderer.render(f.screen, 25, 80);
    EXPECT_EQ(f.renderer.render(f.screen, 25, 80), "");
    f.renderer.invalidate();  // the terminal was restored: cursor shown, cells unknown
    EXPECT_EQ(f.renderer.render(f.screen, 25, 80), "\x1b[0m\x1b[2J\x1b[?25l\x1b[25;80H\x1b[0;97;44mQ\x1b[1;1H\x1b[0m");
}

TEST(Renderer, SmallTerminalIsClippedAndResizeRepaintsAll) {
    Fixture f;
    f.screen.clear();
    f.writer.PrintAt(std::string(80, 'w'), 1, 1, 7);
    f.writer.PrintAt(std::string(80, 'b'), 2, 1, 31);
    f.screen.locate(20, 70);
    std::string small = f.renderer.render(f.screen, 10, 20);
    EXPECT_EQ(count(small, "w"), 20u);
    EXPECT_EQ(count(small, "b"), 20u);
    EXPECT_EQ(small.find("\x1b[11;"), std::string::npos);
    EXPECT_EQ(small.find(";21H"), std::string::npos);
    EXPECT_NE(small.find("\x1b[10;20H"), std::string::npos);  // cursor clipped too
    std::string full = f.renderer.render(f.screen, 25, 80);
    EXPECT_NE(full.find("\x1b[2J"), std::string::npos);
    EXPECT_EQ(count(full, "w"), 80u);
    EXPECT_EQ(count(full, "b"), 80u);
}

TEST(Renderer, ColoursForPcAttributes) {
    EXPECT_EQ(Renderer::colours(7), "\x1b[0m");  // the terminal's own colours, light theme or dark
    EXPECT_EQ(Renderer::colours(31), "\x1b[0;97;44m");
    EXPECT_EQ(Renderer::colours(0x70), "\x1b[0;30;47m");
    EXPECT_EQ(Renderer::colours(0x8C), "\x1b[0;91;40;5m");
    EXPECT_EQ(Renderer::colours(0x46), "\x1b[0;33;41m");  // brown on red
    EXPECT_EQ(Renderer::colours(0x00), "\x1b[0;30;40m");
    std::set<std::string> all;
    for (int a = 0; a < 256; ++a) all.insert(Renderer::colours(static_cast<std::uint8_t>(a)));
    EXPECT_EQ(all.size(), 256u);
}

// The panel's characters through a VT100-style line-drawing set: frames and
// blocks between the switch sequences, text outside them, the set switched
// off at the end of the frame.
TEST(Renderer, LineDrawingSetSwitchesAroundFramesAndBlocks) {
    Fixture f{GlyphSet::lineDrawing("``aaffggjjkkllmmnnooqqssttuuvvwwxx~~00", "\x0e", "\x0f", "\x1b)0")};
    f.screen.clear();
    f.writer.DrawBox(1, 1, 3, 5, 1, 31);
    f.writer.PrintAt("A\xDB\xB0", 2, 2, 31);
    EXPECT_EQ(f.renderer.render(f.screen, 25, 80),
              "\x1b)0\x1b[0m\x1b[2J\x1b[?25l"
              "\x1b[1;1H\x1b[0;97;44m\x0elqqqk"
              "\x1b[2;1Hx\x0f"
              "A\x0e"
              "0ax"
              "\x1b[3;1Hmqqqj\x0f\x1b[1;1H\x1b[0m");
}

// What a terminal that is not UTF-8 may receive: printable ASCII and, where
// the line-drawing set is used, its switch sequences. Never a byte from 0x80
// to 0x9F, which an 8-bit terminal takes for a control code.
TEST(Renderer, NoEightBitControlCodesOutsideUtf8) {
    for (const GlyphSet& glyphs : {GlyphSet::ascii(), GlyphSet::lineDrawing("lqk\x9bx\xc4q", "\x1b(0", "\x1b(B", "")}) {
        Fixture f{glyphs};
        f.screen.clear();
        std::string all;
        for (int c = 0; c < 256; ++c) all += static_cast<char>(c);
        f.writer.PrintAt(all.substr(0, 128), 1, 1, 31);
        f.writer.PrintAt(all.substr(128), 3, 1, 7);
        std::string out = f.renderer.render(f.screen, 25, 80);
        for (char c : out) {
            auto b = static_cast<unsigned char>(c);
            EXPECT_TRUE(b == 0x1b || b == 0x0e || b == 0x0f || (b >= 0x20 && b <= 0x7e)) << std::hex << int(b);
        }
    }
}

TEST(GlyphSet, AsciiStandInsForThePanel) {
    const GlyphSet g = GlyphSet::ascii();
    const std::pair<int, std::string_view> cases[] = {
        {196, "-"}, {205, "-"}, {179, "|"},  {186, "|"},  {218, "+"},  {191, "+"},  {192, "+"},
        {217, "+"}, {201, "+"}, {188, "+"},  {219, "#"},  {176, "."},  {177, ":"},  {'A', "A"},
        {'~', "~"}, {0, " "},   {0x90, "?"}, {0x88, "?"}, {0x7F, "?"}, {0x07, "?"},
    };
    for (auto [code, bytes] : cases) {
        EXPECT_EQ(g.glyph(static_cast<std::uint8_t>(code)).bytes, bytes) << code;
        EXPECT_FALSE(g.glyph(static_cast<std::uint8_t>(code)).alternate) << code;
    }
}

TEST(GlyphSet, LineDrawingTakesOnlyWhatTheEntryNames) {
    // This entry names the corners and lines but no blocks, and answers 'x'
    // with a byte that is not printable ASCII.
    const GlyphSet g = GlyphSet::lineDrawing("l+k+m+j+qQx\x80", "<", ">", "");
    EXPECT_EQ(g.glyph(218).bytes, "+");
    EXPECT_TRUE(g.glyph(218).alternate);
    EXPECT_EQ(g.glyph(196).bytes, "Q");
    EXPECT_TRUE(g.glyph(196).alternate);
    EXPECT_EQ(g.glyph(179).bytes, "|");  // refused: plain ASCII instead
    EXPECT_FALSE(g.glyph(179).alternate);
    EXPECT_EQ(g.glyph(219).bytes, "#");
    EXPECT_FALSE(g.glyph(219).alternate);
    EXPECT_EQ(g.glyph('q').bytes, "q");
    EXPECT_FALSE(g.glyph('q').alternate);
    // No switch sequences: no alternate set at all.
    EXPECT_FALSE(GlyphSet::lineDrawing("qq", "", "", "").glyph(196).alternate);
}

// A switch sequence with a byte from 0x80 to 0x9F would be a control code on
// an 8-bit terminal: such an entry gets no alternate set at all. The bytes
// either side of that range are only odd, not refused.
TEST(GlyphSet, LineDrawingRefusesSwitchSequencesWithEightBitControlCodes) {
    struct Case {
        char byte;
        bool refused;
    };
    for (Case c : {Case{'\x7f', false}, Case{'\x80', true}, Case{'\x9f', true}, Case{'\xa0', false}}) {
        const std::string odd = std::string("\x1b(0") + c.byte;
        for (int where = 0; where < 3; ++where) {
            const GlyphSet g = GlyphSet::lineDrawing("qq", where == 0 ? odd : "\x1b(0", where == 1 ? odd : "\x1b(B",
                                                     where == 2 ? odd : "");
            SCOPED_TRACE(testing::Message()
                         << "byte " << std::hex << int(static_cast<unsigned char>(c.byte)) << " in sequence " << where);
            EXPECT_EQ(g.glyph(196).alternate, !c.refused);
            EXPECT_EQ(g.glyph(196).bytes, c.refused ? "-" : "q");
            EXPECT_EQ(g.enterAlternate(), c.refused ? "" : where == 0 ? odd : "\x1b(0");
        }
    }
}

std::string fromIbm437(std::uint8_t code) {
    iconv_t cd = ::iconv_open("UTF-8", "IBM437");
    EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1));
    char in[1] = {static_cast<char>(code)};
    char out[8] = {};
    char* inp = in;
    char* outp = out;
    std::size_t inLeft = 1, outLeft = sizeof out;
    ::iconv(cd, &inp, &inLeft, &outp, &outLeft);
    ::iconv_close(cd);
    return std::string(out, sizeof out - outLeft);
}

TEST(Cp437, HighHalfMatchesTheSystemConverter) {
    for (int c = 0x80; c <= 0xFF; ++c)
        EXPECT_EQ(cp437Glyph(static_cast<std::uint8_t>(c)), fromIbm437(static_cast<std::uint8_t>(c))) << std::hex << c;
}

TEST(Cp437, ControlCodesShowTheirGraphicForms) {
    std::string expected = " ☺☻♥♦♣♠•◘○◙♂♀♪♫☼►◄↕‼¶§▬↨↑↓→←∟↔▲▼";
    std::string got;
    for (int c = 0; c < 32; ++c) got += cp437Glyph(static_cast<std::uint8_t>(c));
    EXPECT_EQ(got, expected);
    EXPECT_EQ(cp437Glyph(0x7F), "⌂");
    for (int c = 0x20; c < 0x7F; ++c)
        EXPECT_EQ(cp437Glyph(static_cast<std::uint8_t>(c)), std::string(1, static_cast<char>(c)));
}

}  // namespace
}  // namespace datconv
