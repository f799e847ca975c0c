// The failure report's key wait on a real terminal, and the signals that
// come during it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <csignal>
#include <thread>

#include "tests/terminal_pane.h"
#include "tools/sample_data.h"

namespace datconv::test {
namespace {

// The key wait shows the cursor, takes no echo and no line editing, and any
// key ends it: Ctrl-C too, which does not interrupt the run but is a key.
TEST_F(TerminalRun, FailureReportWaitsForAnyKeyWithTheCursorShown) {
    for (const char* key : {"x", "C-c"}) {
        SCOPED_TRACE(key);
        forgetRun();
        ASSERT_TRUE(sample::writeSample(dir.path(), 9));
        ::chmod((dir / "data.dat").c_str(), 0444);
        Pane pane("trap true INT; " + script());
        ASSERT_TRUE(eventually([&] { return showsPrompt(pane); }));
        std::vector<std::string> rows = pane.screen();
        ASSERT_GE(rows.size(), 13u);
        EXPECT_EQ(rows[10].rfind("Path/File access error in module CONVPASS at address ", 0), 0u) << rows[10];
        EXPECT_EQ(rows[12].rfind("Hit any key to return to system", 0), 0u) << rows[12];
        EXPECT_TRUE(eventually([&] { return pane.cursorShown(); }, 5));
        std::string modes = pane.stty();
        EXPECT_TRUE(hasMode(modes, "-echo") && hasMode(modes, "-icanon") && hasMode(modes, "-isig")) << modes;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_FALSE(test::exists(file("status"))) << "did not wait for a key";
        pane.sendKey(key);
        ASSERT_TRUE(waitFor(file("after")));
        EXPECT_EQ(readFile(file("status")), "255\n");
        EXPECT_EQ(readFile(file("after")), readFile(file("before")));
        EXPECT_TRUE(pane.cursorShown());
        ::chmod((dir / "data.dat").c_str(), 0644);
    }
}

constexpr const char* kDumb = "TERM=dumb; export TERM; ";

// A run that fails at its end: data.dat cannot be replaced.
void makeFailingRun(const TempDir& dir) {
    ASSERT_TRUE(sample::writeSample(dir.path(), 9));
    ASSERT_EQ(::chmod((dir / "data.dat").c_str(), 0444), 0);
}

// A dumb terminal's settings are not the program's, so the console waits in
// its own way: in the same modes, and Ctrl-C is a key there too.
TEST_F(TerminalRun, DumbTerminalWaitsForAnyKeyCtrlCToo) {
    for (const char* key : {"x", "C-c"}) {
        SCOPED_TRACE(key);
        forgetRun();
        makeFailingRun(dir);
        Pane pane(std::string("trap true INT; ") + kDumb + script());
        ASSERT_TRUE(eventually([&] { return showsPrompt(pane); }));
        ASSERT_TRUE(eventually([&] { return hasMode(pane.stty(), "-icanon"); }, 5));
        std::string modes = pane.stty();
        EXPECT_TRUE(hasMode(modes, "-echo") && hasMode(modes, "-icanon") && hasMode(modes, "-isig")) << modes;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_FALSE(test::exists(file("status"))) << "did not wait for a key";
        pane.sendKey(key);
        ASSERT_TRUE(waitFor(file("after"), 10)) << "the key did not end the wait";
        EXPECT_EQ(readFile(file("status")), "255\n");
        EXPECT_EQ(readFile(file("after")), readFile(file("before")));
    }
}

// A key typed during the run (before the failure) is not the answer to a
// prompt that was not there yet: it is dropped, and the wait goes on.
TEST_F(TerminalRun, KeysTypedBeforeTheWaitAreNotTakenForIt) {
    for (const char* term : {"", kDumb}) {
        SCOPED_TRACE(term);
        forgetRun();
        makeFailingRun(dir);
        Pane pane(term + script("$P", /*gated=*/true));
        // Typed while the script waits: it lies in the terminal's input.
        pane.sendKey("x");
        go();
        ASSERT_TRUE(eventually([&] { return showsPrompt(pane); }));
        EXPECT_FALSE(eventually([&] { return test::exists(file("status")); }, 1)) << "took the key typed before";
        pane.sendKey("y");
        ASSERT_TRUE(waitFor(file("after"), 10));
        EXPECT_EQ(readFile(file("status")), "255\n");
        EXPECT_EQ(readFile(file("after")), readFile(file("before")));
    }
}

// `datconv &` from an interactive shell, failing: the report is shown, but
// there is no key wait, which would have to set the terminal from the
// background (the shell's, then) and would be stopped for it (status 150).
TEST_F(TerminalRun, BackgroundRunThatFailsNeitherWaitsNorStops) {
    if (!haveBash()) GTEST_SKIP() << "bash is not installed";
    for (const char* term : {"", "TERM=dumb "}) {
        SCOPED_TRACE(term);
        forgetRun();
        makeFailingRun(dir);
        Pane pane = interactivePane();
        pane.typeLine("stty -g > ../" + name("before") + "; " + term + "$P & wait $!; echo $? > ../" + name("status") +
                      "; stty -g > ../" + name("after"));
        ASSERT_TRUE(waitFor(file("after")));
        EXPECT_EQ(readFile(file("status")), "255\n") << "148-150: stopped by the terminal";
        EXPECT_EQ(readFile(file("after")), readFile(file("before")));
        EXPECT_TRUE(showsPrompt(pane));
    }
}

// The standard-error line is for a report that went into a file or a pipe:
// with the report on the terminal there is none.
TEST_F(TerminalRun, NoStandardErrorLineWhenTheReportIsOnTheTerminal) {
    makeFailingRun(dir);
    Pane pane(script("$P 2> ../" + name("err")));
    ASSERT_TRUE(eventually([&] { return showsPrompt(pane); }));
    ASSERT_TRUE(typeUntilWritten(pane, "x", file("after")));
    EXPECT_EQ(readFile(file("status")), "255\n");
    EXPECT_TRUE(test::exists(file("err")));
    EXPECT_EQ(readFile(file("err")), "");
}

// The wait needs both ends on the terminal: with the output in a file, the
// prompt is not seen; with the input elsewhere, no key can come.
TEST_F(TerminalRun, NoKeyWaitUnlessInputAndOutputAreTheTerminal) {
    for (const std::string& redirect : {" > ../" + name("log"), std::string(" < /dev/null")}) {
        SCOPED_TRACE(redirect);
        forgetRun();
        ASSERT_TRUE(sample::writeSample(dir.path(), 9));
        ::chmod((dir / "data.dat").c_str(), 0444);
        Pane pane(script("$P" + redirect));
        ASSERT_TRUE(waitFor(file("after"), 20)) << "waited for a key";
        EXPECT_EQ(readFile(file("status")), "255\n");
        EXPECT_EQ(readFile(file("after")), readFile(file("before")));
        if (redirect[1] == '>') {
            EXPECT_NE(readFile(file("log")).find("\r\nPath/File access error in module CONVPASS"), std::string::npos);
            EXPECT_EQ(readFile(file("log")).find("Hit any key"), std::string::npos);
        }
        ::chmod((dir / "data.dat").c_str(), 0644);
    }
}

TEST_F(TerminalRun, TerminationWhileWaitingRestoresTheTerminal) {
    ::chmod((dir / "comm.dat").c_str(), 0444);
    Pane pane(script());
    int pid = -1;
    ASSERT_TRUE(eventually([&] { return showsPrompt(pane) && (pid = childOf(pane.shellPid())) > 0; }));
    ::kill(pid, SIGTERM);
    ASSERT_TRUE(waitFor(file("after")));
    EXPECT_EQ(readFile(file("status")), "143\n");  // died of SIGTERM
    EXPECT_EQ(readFile(file("after")), readFile(file("before")));
    EXPECT_TRUE(pane.cursorShown());
}

// Started with hangups and terminations ignored (nohup, a trap), the program
// keeps them ignored: they neither end the run nor the wait.
TEST_F(TerminalRun, SignalsTheParentIgnoredStayIgnored) {
    for (int sig : {SIGHUP, SIGTERM}) {
        SCOPED_TRACE(sig);
        forgetRun();
        ASSERT_TRUE(sample::writeSample(dir.path(), 9));
        ::chmod((dir / "data.dat").c_str(), 0444);
        Pane pane(script("(trap '' HUP TERM; exec $P)"));
        int pid = -1;
        ASSERT_TRUE(eventually([&] { return showsPrompt(pane) && (pid = childOf(pane.shellPid())) > 0; }));
        ASSERT_EQ(::kill(pid, sig), 0);
        // An ignored signal is dropped when sent; a handled one would end the
        // program within this second.
        EXPECT_FALSE(eventually([&] { return test::exists(file("status")); }, 1)) << "ended by signal " << sig;
        pane.sendKey("x");
        ASSERT_TRUE(waitFor(file("after")));
        EXPECT_EQ(readFile(file("status")), "255\n");
        EXPECT_EQ(readFile(file("after")), readFile(file("before")));
        ::chmod((dir / "data.dat").c_str(), 0644);
    }
}

}  // namespace
}  // namespace datconv::test
