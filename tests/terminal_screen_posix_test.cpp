// What a run shows on a real terminal, and that its keys stay off the screen.
#include <gtest/gtest.h>

#include <csignal>
#include <thread>

#include "tests/terminal_pane.h"

namespace datconv::test {
namespace {

// A long run (sparse comm.dat), stopped in the middle while keys and Ctrl-C
// are typed: nothing may be echoed onto the screen, and the run goes on.
TEST_F(TerminalRun, KeysTypedDuringTheRunAreNotEchoed) {
    makeLongRun();
    // The shell survives Ctrl-C with a handler, which the program does not
    // inherit. The run is slowed down so that it is caught in the middle.
    Pane pane("trap true INT; " + script(slowRun(5)));
    int pid = -1;
    for (int i = 0; i < 2000 && pid < 0; ++i) {
        for (const std::string& row : pane.screen())
            if (row.rfind("Converting Record", 0) == 0) pid = childOf(pane.shellPid());
        if (test::exists(file("status"))) break;
    }
    if (pid < 0) GTEST_SKIP() << "the run ended before it could be caught";
    ASSERT_EQ(::kill(pid, SIGSTOP), 0);
    EXPECT_NE(pane.stty().find(" -echo "), std::string::npos);
    pane.sendKey("abc");
    pane.sendKey("C-c");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_EQ(::kill(pid, SIGCONT), 0);
    ASSERT_TRUE(waitFor(file("after")));
    EXPECT_EQ(readFile(file("status")), "0\n");
    expectFinalLongRunScreen(pane);
    EXPECT_EQ(readFile(file("after")), readFile(file("before")));
}

TEST_F(TerminalRun, FinalScreenIsExactAndTheTerminalIsRestored) {
    Pane pane(script());
    ASSERT_TRUE(waitFor(file("after"))) << "the run did not end";
    EXPECT_EQ(readFile(file("status")), "0\n");
    std::vector<std::string> rows = pane.screen();
    ASSERT_GE(rows.size(), 14u);
    EXPECT_EQ(rows[0], "Converting Record  9  of  9");
    EXPECT_EQ(rows[1], "");
    EXPECT_EQ(rows[2], "Conversion Complete");
    EXPECT_EQ(rows[9], "┌" + test::repeat("─", 78) + "┐");
    EXPECT_EQ(rows[10], "│ 100 percent completed:" + std::string(55, ' ') + "│");
    EXPECT_EQ(rows[11], "│" + test::repeat("█", 78) + "│");
    EXPECT_EQ(rows[12], "│0" + std::string(76, ' ') + "9│");
    EXPECT_EQ(rows[13], "└" + test::repeat("─", 78) + "┘");
    std::vector<std::string> coloured = pane.colouredScreen();
    ASSERT_GE(coloured.size(), 14u);
    // tmux writes colours only where they change: bright white on blue from the
    // panel's first cell to its last.
    EXPECT_EQ(coloured[9].rfind("\x1b[97m\x1b[44m", 0), 0u) << coloured[9];
    for (int r = 10; r <= 13; ++r) EXPECT_EQ(coloured[r].find('\x1b'), std::string::npos) << r << ": " << coloured[r];
    // The text and the cleared cells are in the terminal's own colours: no
    // colour at all before the panel, and nothing left after it (a light
    // terminal keeps no black block).
    EXPECT_EQ(coloured[0], "Converting Record  9  of  9");
    for (int r = 1; r <= 8; ++r) EXPECT_EQ(coloured[r], r == 2 ? "Conversion Complete" : "") << r;
    for (std::size_t r = 14; r < coloured.size(); ++r) EXPECT_EQ(coloured[r], "") << r;
    EXPECT_EQ(pane.cursor(), "1 0 3\n");  // shown again, at row 4 column 1
    EXPECT_EQ(readFile(file("after")), readFile(file("before")));
    EXPECT_FALSE(test::exists(dir / "comm.dat"));
}

TEST_F(TerminalRun, SmallerTerminalIsClipped) {
    Pane pane(script(), 40, 12);
    ASSERT_TRUE(waitFor(file("after")));
    EXPECT_EQ(readFile(file("status")), "0\n");
    std::vector<std::string> rows = pane.screen();
    ASSERT_EQ(rows.size(), 12u);
    EXPECT_EQ(rows[0], "Converting Record  9  of  9");
    EXPECT_EQ(rows[2], "Conversion Complete");
    EXPECT_EQ(rows[9], "┌" + test::repeat("─", 39));
    EXPECT_EQ(rows[10], "│ 100 percent completed:");  // capture-pane drops trailing spaces
    EXPECT_EQ(rows[11], "│" + test::repeat("█", 39));
    EXPECT_EQ(pane.cursor(), "1 0 3\n");
}

}  // namespace
}  // namespace datconv::test
