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
    explicit Pane(const std::string& script, int columns = 80, int rows = 25, const std::string& shell = "sh")
        : socket_(std::filesystem::temp_directory_path() / ("datconv-tmux-" + std::to_string(::getpid()))) {
        tmux("-f /dev/null new-session -d -x " + std::to_string(columns) + " -y " + std::to_string(rows) + " -s t " +
             shellQuote(shell + " -c " + shellQuote(script)));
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
    // Everything written to the pane from now on goes into path as well.
    void record(const std::string& path) const { tmux("pipe-pane -t t -o " + shellQuote("cat >> " + shellQuote(path))); }
    std::string stty() const {
        std::string tty = tmux("display -p -t t '#{pane_tty}'");
        if (!tty.empty()) tty.pop_back();
        return capture("stty -a -F " + tty);
    }
    bool cursorShown() const { return cursor().substr(0, 1) == "1"; }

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

// Polls check every 20 ms for up to seconds.
template <class Check>
bool eventually(Check check, int seconds = 30) {
    for (int i = 0; i < seconds * 50; ++i) {
        if (check()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return check();
}

// The state letter of /proc/pid/stat ('T' stopped), or 0 when pid is gone.
char processState(int pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return 0;
    auto close = line.rfind(')');
    return close == std::string::npos || close + 2 >= line.size() ? 0 : line[close + 2];
}

// Whether stty -a's output lists flag ("echo", "-icanon") as one of its words.
bool hasMode(const std::string& stty, const std::string& flag) {
    std::istringstream words(stty);
    for (std::string w; words >> w;)
        if (w == flag) return true;
    return false;
}

std::size_t count(const std::string& haystack, const std::string& needle) {
    std::size_t n = 0;
    for (auto p = haystack.find(needle); p != std::string::npos; p = haystack.find(needle, p + 1)) ++n;
    return n;
}

// The program's process in the session of the pane's shell (not a stty
// before it).
int childOf(int shell) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::ifstream stat(entry.path() / "stat");
        std::string pid, name, state;
        int ppid = 0, group = 0, session = 0;
        if (stat >> pid >> name >> state >> ppid >> group >> session && session == shell && name == "(datconv)")
            return std::stoi(pid);
    }
    return -1;
}

// Polls check without pause for up to 30 seconds (for a process that lives
// only some milliseconds).
template <class Check>
bool tightly(Check check) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < end)
        if (check()) return true;
    return false;
}

// Lets a stopped pid run in small steps (SIGCONT, a millisecond, SIGSTOP)
// until done() holds; false when the process ended first.
template <class Done>
bool stepUntil(int pid, Done done) {
    for (int i = 0; i < 20000; ++i) {
        for (int w = 0; w < 5000 && processState(pid) != 'T'; ++w) {
            if (processState(pid) == 0 || processState(pid) == 'Z') return false;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        if (done()) return true;
        ::kill(pid, SIGCONT);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ::kill(pid, SIGSTOP);
    }
    return false;
}

bool haveBash() { return !capture("command -v bash").empty(); }

class TerminalRun : public ::testing::Test {
protected:
    void SetUp() override {
        if (capture("command -v tmux").empty()) GTEST_SKIP() << "tmux is not installed";
        ASSERT_TRUE(sample::writeSample(dir.path(), 9));
    }
    // Records the terminal's settings before and after the run, and the exit
    // status; "after" is written last. run is the command line (the program
    // is $P); with gated, the script waits for the file "go" first. The
    // locale is UTF-8 unless run says otherwise.
    std::string script(const std::string& run = "$P", bool gated = false) const {
        std::string d = shellQuote(dir.path());
        std::string gate = gated ? "while [ ! -e " + shellQuote(file("go")) + " ]; do sleep 0.05; done; " : "";
        return "P=" + shellQuote(DATCONV_BINARY) + "; LC_ALL=C.UTF-8; export P LC_ALL; " + gate + "cd " + d +
               " && stty -g > ../" + name("before") + " && " + run + "; echo $? > ../" + name("status") +
               "; stty -g > ../" + name("after") + "; exec sleep 120";
    }
    void go() const { test::writeFile(file("go"), "go"); }
    // Under a job-control shell, the program in a process group of its own
    // that the shell does not watch (a group whose parent is outside it is
    // orphaned, and the system then drops SIGTSTP's stop).
    Pane jobPane(const std::string& extra = "") const {
        return Pane("set -m; " + script("sh -c '\"$P\"; status=$?; exit $status'" + extra), 80, 25, "bash");
    }
    // A run long enough to be caught in the middle: 32766 records of blank text.
    void makeLongRun() {
        ::unlink((dir / "data.dat").c_str());
        ::unlink((dir / "data.tmp").c_str());
        test::writeFile(dir / "comm.dat", "");
        ASSERT_EQ(::truncate((dir / "comm.dat").c_str(), 802L * 32766), 0);
    }
    void expectFinalLongRunScreen(const Pane& pane) const {
        std::vector<std::string> rows = pane.screen();
        ASSERT_GE(rows.size(), 14u);
        EXPECT_EQ(rows[0], "Converting Record  32766  of  32766");
        EXPECT_EQ(rows[1], "");
        EXPECT_EQ(rows[2], "Conversion Complete");
        for (int r = 3; r <= 8; ++r) EXPECT_EQ(rows[r], "") << r;
        EXPECT_EQ(rows[9], "┌" + test::repeat("─", 78) + "┐");
        EXPECT_EQ(rows[10], "│ 100 percent completed:" + std::string(55, ' ') + "│");
        EXPECT_EQ(rows[11], "│" + test::repeat("█", 78) + "│");
        EXPECT_EQ(rows[12], "│0" + std::string(72, ' ') + "32766│");
        EXPECT_EQ(rows[13], "└" + test::repeat("─", 78) + "┘");
        for (std::size_t r = 14; r < rows.size(); ++r) EXPECT_EQ(rows[r], "") << r;
    }
    std::string name(const std::string& what) const { return std::filesystem::path(dir.path()).filename().string() + "." + what; }
    std::string file(const std::string& what) const { return std::filesystem::path(dir.path()).parent_path() / name(what); }
    void TearDown() override {
        for (const char* w : {"before", "after", "status", "go", "bytes", "log", "pid"}) ::unlink(file(w).c_str());
    }
    TempDir dir;
};

// A long run (sparse comm.dat), stopped in the middle while keys and Ctrl-C
// are typed: nothing may be echoed onto the screen, and the run goes on.
TEST_F(TerminalRun, KeysTypedDuringTheRunAreNotEchoed) {
    makeLongRun();
    // The shell survives Ctrl-C with a handler, which the program does not inherit.
    Pane pane("trap true INT; " + script());
    // The run is over in some tens of milliseconds: it is held with SIGSTOP
    // as soon as it exists and let on in small steps until it shows its
    // screen.
    int pid = -1;
    ASSERT_TRUE(tightly([&] { return (pid = childOf(pane.shellPid())) > 0; }));
    ASSERT_EQ(::kill(pid, SIGSTOP), 0);
    ASSERT_TRUE(stepUntil(pid, [&] {
        std::vector<std::string> rows = pane.screen();
        return !rows.empty() && rows[0].rfind("Converting Record", 0) == 0;
    }));
    EXPECT_NE(pane.stty().find(" -echo "), std::string::npos);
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

// Where the cursor cannot be placed, the status line is rewritten in place
// (carriage return, a few times a second, the last one always) and the
// closing message has a line of its own; no escape sequence is sent.
TEST_F(TerminalRun, DumbTerminalShowsTheStatusLineInPlace) {
    for (const char* term : {"TERM=dumb; export TERM; ", "unset TERM; "}) {
        SCOPED_TRACE(term);
        makeLongRun();
        ::unlink(file("after").c_str());
        ::unlink(file("status").c_str());
        ::unlink(file("go").c_str());
        ::unlink(file("bytes").c_str());
        Pane pane(term + script("$P", /*gated=*/true));
        pane.record(file("bytes"));
        go();
        ASSERT_TRUE(waitFor(file("after")));
        EXPECT_EQ(readFile(file("status")), "0\n");
        std::vector<std::string> rows = pane.screen();
        ASSERT_GE(rows.size(), 3u);
        EXPECT_EQ(rows[0], "Converting Record  32766  of  32766");
        EXPECT_EQ(rows[1], "Conversion Complete");
        for (std::size_t r = 2; r < rows.size(); ++r) EXPECT_EQ(rows[r], "") << r;
        ASSERT_TRUE(eventually([&] { return readFile(file("bytes")).find("Complete") != std::string::npos; }));
        std::string bytes = readFile(file("bytes"));
        EXPECT_EQ(bytes.find('\x1b'), std::string::npos);
        std::size_t updates = count(bytes, "Converting Record");
        EXPECT_GE(updates, 1u);
        EXPECT_LT(updates, 500u) << "one per record is far more than a terminal can show";
        EXPECT_NE(bytes.find("Converting Record  32766  of  32766\r\r\nConversion Complete"), std::string::npos);
        EXPECT_EQ(readFile(file("after")), readFile(file("before")));
        EXPECT_FALSE(test::exists(dir / "comm.dat"));
    }
}

// A locale that is not UTF-8: frames and blocks in the terminal's own
// line-drawing set where its entry names one, otherwise plain ASCII; never a
// byte from 0x80 to 0x9F (C1 control codes on an 8-bit terminal).
TEST_F(TerminalRun, LocaleThatIsNotUtf8GetsLineDrawingOrAscii) {
    struct Case {
        const char* env;
        std::vector<std::string> frame;  // accepted forms of rows 10 to 14
    };
    const std::string q78 = test::repeat("q", 78);
    const std::string dash78 = test::repeat("─", 78);
    const Case cases[] = {
        // tmux's own terminal entry names the VT100 set; capture-pane shows
        // its cells as the characters sent or as what they stand for.
        {"LC_ALL=C", {"lqk", "x 100 percent completed:", "x0x", "x0", "mqj"}},
        {"LC_ALL=C TERM=datconv-no-such-terminal",
         {"+" + std::string(78, '-') + "+", "| 100 percent completed:" + std::string(55, ' ') + "|",
          "|" + std::string(78, '#') + "|", "|0" + std::string(76, ' ') + "9|", "+" + std::string(78, '-') + "+"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.env);
        ::unlink(file("after").c_str());
        ::unlink(file("status").c_str());
        ::unlink(file("go").c_str());
        ::unlink(file("bytes").c_str());
        ASSERT_TRUE(sample::writeSample(dir.path(), 9));
        Pane pane(script(std::string("env ") + c.env + " $P", /*gated=*/true));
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
            for (int r = 0; r < 5; ++r) EXPECT_EQ(rows[static_cast<std::size_t>(9 + r)], c.frame[static_cast<std::size_t>(r)]) << r;
        }
        ASSERT_TRUE(eventually([&] { return readFile(file("bytes")).find("Complete") != std::string::npos; }));
        std::string bytes = readFile(file("bytes"));
        for (char ch : bytes) ASSERT_LT(static_cast<unsigned char>(ch), 0x80) << "in a C locale everything is ASCII";
        EXPECT_FALSE(test::exists(dir / "comm.dat"));
    }
}

// The key wait shows the cursor, takes no echo and no line editing, and any
// key ends it: Ctrl-C too, which does not interrupt the run but is a key.
TEST_F(TerminalRun, FailureReportWaitsForAnyKeyWithTheCursorShown) {
    for (const char* key : {"x", "C-c"}) {
        SCOPED_TRACE(key);
        ::unlink(file("after").c_str());
        ::unlink(file("status").c_str());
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

// The wait needs both ends on the terminal: with the output in a file, the
// prompt is not seen; with the input elsewhere, no key can come.
TEST_F(TerminalRun, NoKeyWaitUnlessInputAndOutputAreTheTerminal) {
    for (const std::string& redirect : {" > ../" + name("log"), std::string(" < /dev/null")}) {
        SCOPED_TRACE(redirect);
        ::unlink(file("after").c_str());
        ::unlink(file("status").c_str());
        ::unlink(file("log").c_str());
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
        ::unlink(file("after").c_str());
        ::unlink(file("status").c_str());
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
    // A key typed during the wait's first moments is dropped on purpose, and
    // the stop may have come then: type until one counts.
    bool ended = false;
    for (int i = 0; i < 20 && !ended; ++i) {
        pane.sendKey("C-c");
        ended = waitFor(file("after"), 1);
    }
    ASSERT_TRUE(ended);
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
// the terminal then and paints the whole screen over the shell's text.
TEST_F(TerminalRun, BackgroundRunBroughtToTheForegroundTakesTheTerminal) {
    if (!haveBash()) GTEST_SKIP() << "bash is not installed";
    makeLongRun();
    std::string wait = "while [ ! -e " + shellQuote(file("go")) + " ]; do sleep 0.05; done; ";
    Pane pane("set -m; " + script("{ $P & echo $! > ../" + name("pid") + "; " + wait + "fg; }"), 80, 25, "bash");
    ASSERT_TRUE(tightly([&] { return !readFile(file("pid")).empty(); }));
    const int pid = std::stoi(readFile(file("pid")));
    ::kill(pid, SIGSTOP);
    // Let it run in the background until it is converting.
    ASSERT_TRUE(stepUntil(pid, [&] { return test::exists(dir / "data.tmp"); }));
    for (const std::string& row : pane.screen()) EXPECT_EQ(row.find("Converting"), std::string::npos) << row;
    std::string modes = pane.stty();
    EXPECT_NE(modes.find(" echo "), std::string::npos) << modes;
    go();
    ASSERT_TRUE(waitFor(file("after")));
    EXPECT_EQ(readFile(file("status")), "0\n");
    expectFinalLongRunScreen(pane);
    EXPECT_EQ(readFile(file("after")), readFile(file("before")));
    EXPECT_TRUE(pane.cursorShown());
}

}  // namespace
}  // namespace datconv
