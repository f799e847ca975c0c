// Ctrl-Z, fg and bg: the terminal given back on a stop and taken again in
// the foreground only.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <csignal>
#include <thread>

#include "tests/terminal_pane.h"

namespace datconv::test {
namespace {

// Ctrl-Z in the middle of a run: the terminal is put back while the program
// is stopped (echo on, cursor shown: the keys typed then show), and after it
// is continued every cell is repainted, so nothing typed meanwhile stays.
// The run is held with SIGSTOP and let on in small steps until it shows its
// screen, so that the stop lands in the middle of it.
TEST_F(TerminalRun, StopRestoresTheTerminalAndContinueRepaintsAll) {
    if (!haveBash()) GTEST_SKIP() << "bash is not installed";
    makeLongRun();
    Pane pane = jobPane();
    int pid = -1;
    ASSERT_TRUE(tightly([&] { return (pid = childOf(pane.shellPid())) > 0; }));
    ::kill(pid, SIGSTOP);
    ASSERT_TRUE(stepUntil(pid, [&] {
        std::vector<std::string> rows = pane.screen();
        return !rows.empty() && rows[0].rfind("Converting Record", 0) == 0;
    }));
    EXPECT_NE(pane.stty().find(" -echo "), std::string::npos);
    // Continued and at once stopped by Ctrl-Z's signal, which its handler takes.
    ::kill(pid, SIGCONT);
    ::kill(pid, SIGTSTP);
    ASSERT_TRUE(eventually([&] { return processState(pid) == 'T'; }));
    ASSERT_FALSE(test::exists(file("status")));
    std::string modes = pane.stty();
    EXPECT_NE(modes.find(" echo "), std::string::npos) << modes;
    EXPECT_TRUE(pane.cursorShown());
    pane.sendKey("typed");
    EXPECT_TRUE(eventually([&] {
        for (const std::string& row : pane.screen())
            if (row.find("typed") != std::string::npos) return true;
        return false;
    })) << "echo is not back while stopped";
    ASSERT_EQ(::kill(pid, SIGCONT), 0);
    ASSERT_TRUE(waitFor(file("after")));
    EXPECT_EQ(readFile(file("status")), "0\n");
    expectFinalLongRunScreen(pane);
    EXPECT_EQ(readFile(file("after")), readFile(file("before")));
}

// Stopped and continued at the key wait, the program takes the terminal
// again with the wait's own settings.
TEST_F(TerminalRun, StopAtTheKeyWaitThenContinueTakesTheTerminalAgain) {
    if (!haveBash()) GTEST_SKIP() << "bash is not installed";
    ::chmod((dir / "data.dat").c_str(), 0444);
    Pane pane = jobPane();
    int pid = -1;
    ASSERT_TRUE(eventually([&] { return showsPrompt(pane) && (pid = childOf(pane.shellPid())) > 0; }));
    ASSERT_TRUE(eventually([&] { return hasMode(pane.stty(), "-icanon"); }));
    ASSERT_EQ(::kill(pid, SIGTSTP), 0);
    ASSERT_TRUE(eventually([&] { return processState(pid) == 'T'; }));
    std::string stopped = pane.stty();
    EXPECT_TRUE(hasMode(stopped, "echo") && hasMode(stopped, "icanon") && hasMode(stopped, "isig")) << stopped;
    EXPECT_TRUE(pane.cursorShown());
    ASSERT_EQ(::kill(pid, SIGCONT), 0);
    EXPECT_TRUE(eventually([&] {
        std::string m = pane.stty();
        return hasMode(m, "-echo") && hasMode(m, "-icanon") && hasMode(m, "-isig");
    }));
    EXPECT_TRUE(pane.cursorShown());
    // The stop may have come in the wait's first moments.
    ASSERT_TRUE(typeUntilWritten(pane, "C-c", file("after")));
    EXPECT_EQ(readFile(file("status")), "255\n");
    EXPECT_EQ(readFile(file("after")), readFile(file("before")));
}

// `datconv &` from a shell with job control: the run is in a background
// process group. It must not stop (changing the terminal's settings from
// there would stop it with SIGTTOU) and converts with no screen.
TEST_F(TerminalRun, BackgroundRunNeitherStopsNorTouchesTheTerminal) {
    if (!haveBash()) GTEST_SKIP() << "bash is not installed";
    Pane pane("set -m; " + script("{ $P & wait $!; }"), 80, 25, "bash");
    ASSERT_TRUE(waitFor(file("after")));
    EXPECT_EQ(readFile(file("status")), "0\n") << "148-150: stopped by the terminal";
    EXPECT_FALSE(test::exists(dir / "comm.dat"));
    for (const std::string& row : pane.screen()) {
        EXPECT_EQ(row.find("Converting"), std::string::npos) << row;
        EXPECT_EQ(row.find("percent"), std::string::npos) << row;
    }
    EXPECT_EQ(readFile(file("after")), readFile(file("before")));
}

// Started in the background and brought to the foreground with fg: it takes
// the terminal then and paints the whole screen over the shell's text. The
// run's writes are slowed down (about a second in all) so that fg comes in
// the middle of it; the run itself is never stopped, since a job that bash
// believes running when fg comes is not sent SIGCONT.
TEST_F(TerminalRun, BackgroundRunBroughtToTheForegroundTakesTheTerminal) {
    if (!haveBash()) GTEST_SKIP() << "bash is not installed";
    makeLongRun();
    std::string wait = "while [ ! -e " + shellQuote(file("go")) + " ]; do sleep 0.05; done; ";
    Pane pane("set -m; " + script("{ " + slowRun(5) + " & " + wait + "fg; }"), 80, 25, "bash");
    // In the background until it is converting.
    ASSERT_TRUE(eventually([&] { return test::exists(dir / "data.tmp"); }));
    for (const std::string& row : pane.screen()) EXPECT_EQ(row.find("Converting"), std::string::npos) << row;
    std::string modes = pane.stty();
    EXPECT_NE(modes.find(" echo "), std::string::npos) << modes;
    ASSERT_TRUE(test::exists(dir / "data.tmp")) << "the run was over before fg";
    go();
    ASSERT_TRUE(waitFor(file("after")));
    EXPECT_EQ(readFile(file("status")), "0\n");
    expectFinalLongRunScreen(pane);
    EXPECT_EQ(readFile(file("after")), readFile(file("before")));
    EXPECT_TRUE(pane.cursorShown());
}

// Ctrl-Z with the run inside a subshell of an interactive shell, as
// `(datconv; echo done)` or a script would have it: the subshell stops at
// once, and the interactive shell takes the terminal back, often before the
// program's own stop handler runs (here always: the slowed writes hold the
// signals, as a write to a slow disk does). The terminal is given back all
// the same: echo on, cursor shown. Then fg takes it again and repaints all,
// bg leaves it alone, and either way the run ends well.
TEST_F(TerminalRun, StopInASubshellGivesTheTerminalBackAllTheSame) {
    if (!haveBash()) GTEST_SKIP() << "bash is not installed";
    for (const char* resume : {"fg", "bg"}) {
        SCOPED_TRACE(resume);
        forgetRun();
        makeLongRun();
        Pane pane = interactivePane();
        const bool fg = std::string(resume) == "fg";
        pane.typeLine("stty -g > ../" + name("before") + "; (" + slowRun(8) + "; echo $? > ../" + name("status") + ")");
        int pid = -1;
        ASSERT_TRUE(eventually([&] {
            std::vector<std::string> rows = pane.screen();
            return !rows.empty() && rows[0].rfind("Converting Record", 0) == 0 && (pid = childOf(pane.shellPid())) > 0;
        }));
        ASSERT_TRUE(eventually([&] { return hasMode(pane.stty(), "-echo"); }, 5));
        pane.sendKey("C-z");
        ASSERT_TRUE(eventually([&] { return processState(pid) == 'T'; }));
        ASSERT_TRUE(eventually([&] { return pane.foregroundGroup() == pane.shellPid(); }, 5));
        EXPECT_TRUE(eventually([&] { return pane.cursorShown(); }, 2)) << "the cursor is still hidden";
        std::string modes = pane.stty();
        EXPECT_TRUE(hasMode(modes, "echo") && hasMode(modes, "icanon")) << modes;
        EXPECT_FALSE(test::exists(file("status")));
        pane.typeLine(resume);
        if (fg) {
            ASSERT_TRUE(eventually([&] { return hasMode(pane.stty(), "-echo"); }, 5)) << "not taken again";
            EXPECT_FALSE(pane.cursorShown());
        } else {
            // Running in the background: the terminal stays the shell's.
            ASSERT_TRUE(eventually([&] { return processState(pid) != 'T'; }, 5));
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            EXPECT_TRUE(hasMode(pane.stty(), "echo"));
            EXPECT_TRUE(pane.cursorShown());
        }
        ASSERT_TRUE(waitFor(file("status")));
        EXPECT_EQ(readFile(file("status")), "0\n");
        if (fg) {
            std::vector<std::string> rows = pane.screen();
            ASSERT_GE(rows.size(), 13u);
            EXPECT_EQ(rows[0], "Converting Record  32766  of  32766");
            EXPECT_EQ(rows[2], "Conversion Complete");
            EXPECT_EQ(rows[11], "│" + repeat("█", 78) + "│");
            EXPECT_EQ(rows[12], "│0" + std::string(72, ' ') + "32766│");
        }
        EXPECT_FALSE(test::exists(dir / "comm.dat"));
        pane.typeLine("stty -g > ../" + name("after"));
        ASSERT_TRUE(waitFor(file("after")));
        EXPECT_EQ(readFile(file("after")), readFile(file("before")));
        EXPECT_TRUE(pane.cursorShown());
    }
}

}  // namespace
}  // namespace datconv::test
