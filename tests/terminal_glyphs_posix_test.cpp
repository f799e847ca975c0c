// The characters a terminal gets for its locale.
#include <gtest/gtest.h>

#include "tests/terminal_pane.h"
#include "tools/sample_data.h"

namespace datconv::test {
namespace {

// Terminal entries of the test's own: the VT100 line-drawing set entered
// plainly, and the same with a C1 byte (0x81, 0x9B, 0x9F) in what switches it
// on, off, or enables it.
constexpr char kEntries[] =
    "datconv-plain|line drawing entered plainly,\n"
    "\tacsc=``aaffggjjkkllmmnnooppqqrrssttuuvvwwxxyyzz{{||}}~~00,\n"
    "\tsmacs=\\E(0, rmacs=\\E(B, enacs=\\E)0,\n"
    "datconv-c1-enter|line drawing entered with a C1 byte,\n"
    "\tsmacs=\\E(0\\233, use=datconv-plain,\n"
    "datconv-c1-exit|line drawing left with a C1 byte,\n"
    "\trmacs=\\201\\E(B, use=datconv-plain,\n"
    "datconv-c1-enable|line drawing enabled with a C1 byte,\n"
    "\tenacs=\\E)0\\237, use=datconv-plain,\n";

// A locale that is not UTF-8: frames and blocks in the terminal's own
// line-drawing set where its entry names one, otherwise plain ASCII; never a
// byte from 0x80 to 0x9F (C1 control codes on an 8-bit terminal), so that an
// entry that would send one gets plain ASCII.
TEST_F(TerminalRun, LocaleThatIsNotUtf8GetsLineDrawingOrAscii) {
    if (capture("command -v tic").empty()) GTEST_SKIP() << "tic (ncurses) is not installed";
    TempDir terminfo;
    writeFile(terminfo / "entries", kEntries);
    capture("tic -o " + shellQuote(terminfo.path()) + " " + shellQuote(terminfo / "entries") + " 2>&1");
    for (const char* entry : {"datconv-plain", "datconv-c1-enter", "datconv-c1-exit", "datconv-c1-enable"})
        ASSERT_TRUE(test::exists(terminfo / (std::string("d/") + entry))) << entry << " was not compiled";
    struct Case {
        std::string env;
        std::vector<std::string> frame;  // accepted forms of rows 10 to 14
    };
    const std::vector<std::string> lineDrawing = {"lqk", "x 100 percent completed:", "x0x", "x0", "mqj"};
    const std::vector<std::string> ascii = {
        "+" + std::string(78, '-') + "+", "| 100 percent completed:" + std::string(55, ' ') + "|",
        "|" + std::string(78, '#') + "|", "|0" + std::string(76, ' ') + "9|", "+" + std::string(78, '-') + "+"};
    const std::string own = "LC_ALL=C TERMINFO=" + shellQuote(terminfo.path()) + " TERM=";
    const std::string q78 = test::repeat("q", 78);
    const std::string dash78 = test::repeat("─", 78);
    const Case cases[] = {
        // tmux's own terminal entry names the VT100 set; capture-pane shows
        // its cells as the characters sent or as what they stand for.
        {"LC_ALL=C", lineDrawing},
        {"LC_ALL=C TERM=datconv-no-such-terminal", ascii},
        {own + "datconv-plain", lineDrawing},
        {own + "datconv-c1-enter", ascii},
        {own + "datconv-c1-exit", ascii},
        {own + "datconv-c1-enable", ascii},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.env);
        forgetRun();
        ASSERT_TRUE(sample::writeSample(dir.path(), 9));
        Pane pane(script("env " + c.env + " $P", /*gated=*/true));
        pane.record(file("bytes"));
        go();
        ASSERT_TRUE(waitFor(file("after")));
        EXPECT_EQ(readFile(file("status")), "0\n");
        std::vector<std::string> rows = pane.screen();
        ASSERT_GE(rows.size(), 14u);
        EXPECT_EQ(rows[0], "Converting Record  9  of  9");
        EXPECT_EQ(rows[2], "Conversion Complete");
        if (c.frame[0] == "lqk") {
            bool raw = rows[9] == "l" + q78 + "k";
            bool shown = rows[9] == "┌" + dash78 + "┐";
            EXPECT_TRUE(raw || shown) << rows[9];
            const std::string v = raw ? "x" : "│";
            const std::string block = raw ? "0" : "█";
            EXPECT_EQ(rows[10], v + " 100 percent completed:" + std::string(55, ' ') + v);
            EXPECT_EQ(rows[11], v + test::repeat(block, 78) + v);
            EXPECT_EQ(rows[12], v + "0" + std::string(76, ' ') + "9" + v);
            EXPECT_EQ(rows[13], raw ? "m" + q78 + "j" : "└" + dash78 + "┘");
        } else {
            for (int r = 0; r < 5; ++r)
                EXPECT_EQ(rows[static_cast<std::size_t>(9 + r)], c.frame[static_cast<std::size_t>(r)]) << r;
        }
        ASSERT_TRUE(eventually([&] { return readFile(file("bytes")).find("Complete") != std::string::npos; }));
        std::string bytes = readFile(file("bytes"));
        for (char ch : bytes) ASSERT_LT(static_cast<unsigned char>(ch), 0x80) << "in a C locale everything is ASCII";
        EXPECT_FALSE(test::exists(dir / "comm.dat"));
    }
}

// A UTF-8 locale, however the environment names it: the frame and the
// blocks as UTF-8 characters, never the terminal's line-drawing set. (A
// statically linked C library once answered every locale's character set as
// ASCII, and the screen still looked right through the line-drawing set.)
TEST_F(TerminalRun, Utf8LocaleGetsTheCharactersThemselves) {
    const std::string dash78 = test::repeat("─", 78);
    for (const char* env :
         {"LC_ALL=C.UTF-8", "LC_ALL=C.utf8", "-u LC_ALL LC_CTYPE=C.UTF-8", "-u LC_ALL LANG=C.UTF-8"}) {
        SCOPED_TRACE(env);
        forgetRun();
        ASSERT_TRUE(sample::writeSample(dir.path(), 9));
        Pane pane(script(std::string("env ") + env + " $P", /*gated=*/true));
        pane.record(file("bytes"));
        go();
        ASSERT_TRUE(waitFor(file("after")));
        EXPECT_EQ(readFile(file("status")), "0\n");
        ASSERT_TRUE(eventually([&] { return readFile(file("bytes")).find("Complete") != std::string::npos; }));
        const std::string bytes = readFile(file("bytes"));
        EXPECT_NE(bytes.find("┌" + dash78 + "┐"), std::string::npos);
        EXPECT_NE(bytes.find("└" + dash78 + "┘"), std::string::npos);
        EXPECT_NE(bytes.find(test::repeat("█", 78)), std::string::npos);
        EXPECT_EQ(bytes.find("\x1b(0"), std::string::npos) << "the line-drawing set was switched on";
        EXPECT_EQ(bytes.find('\x0e'), std::string::npos) << "the alternate character set was shifted in";
    }
}

}  // namespace
}  // namespace datconv::test
