// The real program in a real terminal: an 80 x 25 tmux pane, read back with
// capture-pane.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/test_support.h"
#include "tools/sample_data.h"

namespace datconv {
namespace {

using test::readFile;
using test::TempDir;

std::string shellQuote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

std::string capture(const std::string& command) {
    std::string out;
    FILE* p = ::popen(command.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    ::pclose(p);
    return out;
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> v;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) v.push_back(line);
    return v;
}

// One private tmux server with one 80 x 25 pane running a shell script.
class Pane {
public:
    explicit Pane(const std::string& script, int columns = 80, int rows = 25)
        : socket_(std::filesystem::temp_directory_path() / ("datconv-tmux-" + std::to_string(::getpid()))) {
        tmux("-f /dev/null new-session -d -x " + std::to_string(columns) + " -y " + std::to_string(rows) + " -s t " +
             shellQuote("sh -c " + shellQuote(script)));
    }
    ~Pane() {
        tmux("kill-server");
        ::unlink(socket_.c_str());
    }
    std::string tmux(const std::string& args) const {
        return capture("tmux -S " + shellQuote(socket_) + " " + args + " 2>/dev/null");
    }
    std::vector<std::string> screen() const { return lines(tmux("capture-pane -p -t t")); }
    std::vector<std::string> colouredScreen() const { return lines(tmux("capture-pane -e -p -t t")); }
    std::string cursor() const { return tmux("display -p -t t '#{cursor_flag} #{cursor_x} #{cursor_y}'"); }
    void sendKey(const std::string& keys) const { tmux("send-keys -t t " + keys); }
    int shellPid() const { return std::stoi(tmux("display -p -t t '#{pane_pid}'")); }

private:
    std::string socket_;
};

// The report starts at the cursor, which the panel leaves on row 10: it
// overwrites the start of the panel's rows and the rest of them stays.
bool showsPrompt(const Pane& pane) {
    for (const std::string& row : pane.screen())
        if (row.rfind("Hit any key to return to system", 0) == 0) return true;
    return false;
}

bool waitFor(const std::string& path, int seconds = 30) {
    for (int i = 0; i < seconds * 20; ++i) {
        if (test::exists(path) && !readFile(path).empty()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

int childOf(int parent) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::ifstream stat(entry.path() / "stat");
        std::string pid, name, state;
        int ppid = 0;
        if (stat >> pid >> name >> state >> ppid && ppid == parent) return std::stoi(pid);
    }
    return -1;
}

class TerminalRun : public ::testing::Test {
protected:
    void SetUp() override {
        if (capture("command -v tmux").empty()) GTEST_SKIP() << "tmux is not installed";
        ASSERT_TRUE(sample::writeSample(dir.path(), 9));
    }
    // Records the terminal's settings before and after the run, and the exit
    // status; "after" is written last.
    std::string script() const {
        std::string d = shellQuote(dir.path());
        return "cd " + d + " && stty -g > ../" + name("before") + " && " + shellQuote(DATCONV_BINARY) + "; echo $? > ../" +
               name("status") + "; stty -g > ../" + name("after") + "; exec sleep 120";
    }
    std::string name(const std::string& what) const { return std::filesystem::path(dir.path()).filename().string() + "." + what; }
    std::string file(const std::string& what) const { return std::filesystem::path(dir.path()).parent_path() / name(what); }
    void TearDown() override {
        for (const char* w : {"before", "after", "status"}) ::unlink(file(w).c_str());
    }
    TempDir dir;
};

// A long run (sparse comm.dat), stopped in the middle while keys and Ctrl-C
// are typed: nothing may be echoed onto the screen, and the run goes on.
TEST_F(TerminalRun, KeysTypedDuringTheRunAreNotEchoed) {
    ::unlink((dir / "data.dat").c_str());
    test::writeFile(dir / "comm.dat", "");
    ASSERT_EQ(::truncate((dir / "comm.dat").c_str(), 802L * 32766), 0);
    // The shell survives Ctrl-C with a handler, which the program does not inherit.
    Pane pane("trap true INT; " + script());
    int pid = -1;
    for (int i = 0; i < 2000 && pid < 0; ++i) {
        for (const std::string& row : pane.screen())
            if (row.rfind("Converting Record", 0) == 0) pid = childOf(pane.shellPid());
        if (test::exists(file("status"))) break;
    }
    if (pid < 0) GTEST_SKIP() << "the run ended before it could be caught";
    ASSERT_EQ(::kill(pid, SIGSTOP), 0);
    std::string tty = pane.tmux("display -p -t t '#{pane_tty}'");
    tty.pop_back();
    EXPECT_NE(capture("stty -a -F " + tty).find(" -echo "), std::string::npos);
    pane.sendKey("abc");
    pane.sendKey("C-c");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_EQ(::kill(pid, SIGCONT), 0);
    ASSERT_TRUE(waitFor(file("after")));
    EXPECT_EQ(readFile(file("status")), "0\n");
    std::vector<std::string> rows = pane.screen();
    ASSERT_GE(rows.size(), 14u);
    EXPECT_EQ(rows[0], "Converting Record  32766  of  32766");
    EXPECT_EQ(rows[1], "");
    EXPECT_EQ(rows[2], "Conversion Complete");
    for (int r = 3; r <= 8; ++r) EXPECT_EQ(rows[r], "") << r;
    EXPECT_EQ(rows[11], "│" + test::repeat("█", 78) + "│");
    EXPECT_EQ(rows[12], "│0" + std::string(72, ' ') + "32766│");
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
    EXPECT_EQ(coloured[0].find("44m"), std::string::npos);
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

TEST_F(TerminalRun, DumbTerminalGetsNoScreenAndTheRunGoesOn) {
    Pane pane("TERM=dumb; export TERM; " + script());
    ASSERT_TRUE(waitFor(file("after")));
    EXPECT_EQ(readFile(file("status")), "0\n");
    for (const std::string& row : pane.screen()) EXPECT_EQ(row, "");
    EXPECT_FALSE(test::exists(dir / "comm.dat"));
}

TEST_F(TerminalRun, FailureReportWaitsForAKey) {
    ::chmod((dir / "data.dat").c_str(), 0444);
    Pane pane(script());
    bool prompted = false;
    for (int i = 0; i < 400 && !(prompted = showsPrompt(pane)); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(prompted);
    std::vector<std::string> rows = pane.screen();
    ASSERT_GE(rows.size(), 13u);
    EXPECT_EQ(rows[10].rfind("Path/File access error in module CONVPASS at address 0007:0000", 0), 0u) << rows[10];
    EXPECT_EQ(rows[12].rfind("Hit any key to return to system", 0), 0u) << rows[12];
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_FALSE(test::exists(file("status"))) << "did not wait for a key";
    pane.sendKey("x");
    ASSERT_TRUE(waitFor(file("after")));
    EXPECT_EQ(readFile(file("status")), "255\n");
    EXPECT_EQ(readFile(file("after")), readFile(file("before")));
    EXPECT_EQ(pane.cursor().substr(0, 1), "1");
}

TEST_F(TerminalRun, TerminationWhileWaitingRestoresTheTerminal) {
    ::chmod((dir / "comm.dat").c_str(), 0444);
    Pane pane(script());
    int pid = -1;
    for (int i = 0; i < 400 && pid < 0; ++i) {
        if (showsPrompt(pane)) pid = childOf(pane.shellPid());
        if (pid < 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_GT(pid, 0);
    ::kill(pid, SIGTERM);
    ASSERT_TRUE(waitFor(file("after")));
    EXPECT_EQ(readFile(file("status")), "143\n");  // died of SIGTERM
    EXPECT_EQ(readFile(file("after")), readFile(file("before")));
    EXPECT_EQ(pane.cursor().substr(0, 1), "1");
}

}  // namespace
}  // namespace datconv
