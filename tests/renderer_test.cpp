#include "screen/renderer.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <set>

#include "screen/cp437.h"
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
};

TEST(Renderer, FirstFrameIsCompleteThenOnlyChangesAreSent) {
    Fixture f;
    f.screen.clear();
    std::string first = f.renderer.render(f.screen, 25, 80);
    EXPECT_EQ(first.rfind("\x1b[?25l\x1b[0m\x1b[2J", 0), 0u);
    EXPECT_EQ(count(first, " "), 2000u);
    EXPECT_EQ(f.renderer.render(f.screen, 25, 80), "");

    f.writer.PrintAt("X", 5, 10, 31);
    EXPECT_EQ(f.renderer.render(f.screen, 25, 80), "\x1b[5;10H\x1b[0;97;44mX\x1b[1;1H\x1b[0m");

    f.writer.PrintAt("\xDB\xB0", 12, 2, 31);  // runs of cells need no cursor moves between them
    f.screen.locate(4, 1);
    EXPECT_EQ(f.renderer.render(f.screen, 25, 80), "\x1b[12;2H\x1b[0;97;44m\u2588\u2591\x1b[4;1H\x1b[0m");

    f.screen.locate(6, 3);  // only the cursor moved
    EXPECT_EQ(f.renderer.render(f.screen, 25, 80), "\x1b[6;3H");
}

TEST(Renderer, SmallTerminalIsClippedAndResizeRepaintsAll) {
    Fixture f;
    f.screen.clear();
    f.writer.PrintAt(std::string(80, 'w'), 1, 1, 7);
    f.screen.locate(20, 70);
    std::string small = f.renderer.render(f.screen, 10, 20);
    EXPECT_EQ(count(small, "w"), 20u);
    EXPECT_EQ(count(small, " "), 180u);
    EXPECT_EQ(small.find("\x1b[11;"), std::string::npos);
    EXPECT_EQ(small.find(";21H"), std::string::npos);
    EXPECT_NE(small.find("\x1b[10;20H"), std::string::npos);  // cursor clipped too
    std::string full = f.renderer.render(f.screen, 25, 80);
    EXPECT_NE(full.find("\x1b[2J"), std::string::npos);
    EXPECT_EQ(count(full, "w"), 80u);
}

TEST(Renderer, ColoursForPcAttributes) {
    EXPECT_EQ(Renderer::colours(7), "\x1b[0;37;40m");
    EXPECT_EQ(Renderer::colours(31), "\x1b[0;97;44m");
    EXPECT_EQ(Renderer::colours(0x70), "\x1b[0;30;47m");
    EXPECT_EQ(Renderer::colours(0x8C), "\x1b[0;91;40;5m");
    EXPECT_EQ(Renderer::colours(0x46), "\x1b[0;33;41m");  // brown on red
    std::set<std::string> all;
    for (int a = 0; a < 256; ++a) all.insert(Renderer::colours(static_cast<std::uint8_t>(a)));
    EXPECT_EQ(all.size(), 256u);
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
    for (int c = 0x20; c < 0x7F; ++c) EXPECT_EQ(cp437Glyph(static_cast<std::uint8_t>(c)), std::string(1, static_cast<char>(c)));
}

}  // namespace
}  // namespace datconv
