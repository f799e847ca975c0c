#include "tests/terminal_pane.h"

#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tools/sample_data.h"

namespace datconv::test {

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

Pane::Pane(const std::string& script, int columns, int rows, const std::string& shell)
    : socket_(std::filesystem::temp_directory_path() / ("datconv-tmux-" + std::to_string(::getpid()))) {
    tmux("-f /dev/null new-session -d -x " + std::to_string(columns) + " -y " + std::to_string(rows) + " -s t " +
         shellQuote(shell + " -c " + shellQuote(script)));
}

Pane::~Pane() {
    tmux("kill-server");
    ::unlink(socket_.c_str());
}

std::string Pane::tmux(const std::string& args) const {
    return capture("tmux -S " + shellQuote(socket_) + " " + args + " 2>/dev/null");
}

std::vector<std::string> Pane::screen() const { return lines(tmux("capture-pane -p -t t")); }
std::vector<std::string> Pane::colouredScreen() const { return lines(tmux("capture-pane -e -p -t t")); }
std::string Pane::cursor() const { return tmux("display -p -t t '#{cursor_flag} #{cursor_x} #{cursor_y}'"); }
bool Pane::cursorShown() const { return cursor().substr(0, 1) == "1"; }
void Pane::sendKey(const std::string& keys) const { tmux("send-keys -t t " + keys); }

void Pane::typeLine(const std::string& text) const {
    tmux("send-keys -t t -l " + shellQuote(text));
    tmux("send-keys -t t Enter");
}

int Pane::shellPid() const { return std::stoi(tmux("display -p -t t '#{pane_pid}'")); }

void Pane::record(const std::string& path) const {
    tmux("pipe-pane -t t -o " + shellQuote("cat >> " + shellQuote(path)));
}

std::string Pane::stty() const {
    std::string tty = tmux("display -p -t t '#{pane_tty}'");
    if (!tty.empty()) tty.pop_back();
    return capture("stty -a -F " + tty);
}

int Pane::foregroundGroup() const {
    // Field 8 of the shell's stat: the foreground group of its terminal.
    std::ifstream stat("/proc/" + std::to_string(shellPid()) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return -1;
    std::istringstream fields(line.substr(line.rfind(')') + 2));
    std::string state;
    int parent = 0, group = 0, session = 0, tty = 0, foreground = -1;
    fields >> state >> parent >> group >> session >> tty >> foreground;
    return foreground;
}

// The report starts at the cursor, which the panel leaves on row 10: it
// overwrites the start of the panel's rows and the rest of them stays.
bool showsPrompt(const Pane& pane) {
    for (const std::string& row : pane.screen())
        if (row.rfind("Hit any key to return to system", 0) == 0) return true;
    return false;
}

bool waitFor(const std::string& path, int seconds) {
    for (int i = 0; i < seconds * 20; ++i) {
        if (exists(path) && !readFile(path).empty()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

bool typeUntilWritten(const Pane& pane, const std::string& key, const std::string& path) {
    for (int i = 0; i < 20; ++i) {
        pane.sendKey(key);
        if (waitFor(path, 1)) return true;
    }
    return false;
}

char processState(int pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return 0;
    auto close = line.rfind(')');
    return close == std::string::npos || close + 2 >= line.size() ? 0 : line[close + 2];
}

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

bool stepUntil(int pid, const std::function<bool()>& done) {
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

void TerminalRun::SetUp() {
    if (capture("command -v tmux").empty()) GTEST_SKIP() << "tmux is not installed";
    ASSERT_TRUE(sample::writeSample(dir.path(), 9));
}

void TerminalRun::TearDown() {
    for (const char* w : {"before", "after", "status", "go", "bytes", "log", "pid", "err"}) ::unlink(file(w).c_str());
}

namespace {

// What the scripts set: the program, the build of it a library can be
// preloaded into, and the library that slows it down.
std::string programs() {
    return "P=" + shellQuote(DATCONV_BINARY) + "; Q=" + shellQuote(DATCONV_PRELOADABLE_BINARY) +
           "; L=" + shellQuote(DATCONV_SLOW_WRITES) + "; export P Q L; ";
}

}  // namespace

std::string TerminalRun::slowRun(int ms) {
    // A sanitized program wants its runtime first among the libraries; the
    // check is all that keeps a preloaded one from going before it.
    return "env LD_PRELOAD=\"$L\" DATCONV_WRITE_DELAY_MS=" + std::to_string(ms) +
           " ASAN_OPTIONS=verify_asan_link_order=0 \"$Q\"";
}

std::string TerminalRun::script(const std::string& run, bool gated) const {
    std::string d = shellQuote(dir.path());
    std::string gate = gated ? "while [ ! -e " + shellQuote(file("go")) + " ]; do sleep 0.05; done; " : "";
    return programs() + "LC_ALL=C.UTF-8; export LC_ALL; " + gate + "cd " + d + " && stty -g > ../" + name("before") +
           " && " + run + "; echo $? > ../" + name("status") + "; stty -g > ../" + name("after") + "; exec sleep 120";
}

void TerminalRun::go() const { writeFile(file("go"), "go"); }

Pane TerminalRun::jobPane(const std::string& extra) const {
    return Pane("set -m; " + script("sh -c '\"$P\"; status=$?; exit $status'" + extra), 80, 25, "bash");
}

Pane TerminalRun::interactivePane() const {
    return Pane(programs() + "LC_ALL=C.UTF-8; PS1='$ '; export LC_ALL PS1; cd " + shellQuote(dir.path()) +
                    " && exec bash --norc --noprofile --noediting -i",
                80, 25);
}

void TerminalRun::makeLongRun() {
    ::unlink((dir / "data.dat").c_str());
    ::unlink((dir / "data.tmp").c_str());
    writeFile(dir / "comm.dat", "");
    ASSERT_EQ(::truncate((dir / "comm.dat").c_str(), 802L * 32766), 0);
}

void TerminalRun::expectFinalLongRunScreen(const Pane& pane) const {
    std::vector<std::string> rows = pane.screen();
    ASSERT_GE(rows.size(), 14u);
    EXPECT_EQ(rows[0], "Converting Record  32766  of  32766");
    EXPECT_EQ(rows[1], "");
    EXPECT_EQ(rows[2], "Conversion Complete");
    for (int r = 3; r <= 8; ++r) EXPECT_EQ(rows[r], "") << r;
    EXPECT_EQ(rows[9], "┌" + repeat("─", 78) + "┐");
    EXPECT_EQ(rows[10], "│ 100 percent completed:" + std::string(55, ' ') + "│");
    EXPECT_EQ(rows[11], "│" + repeat("█", 78) + "│");
    EXPECT_EQ(rows[12], "│0" + std::string(72, ' ') + "32766│");
    EXPECT_EQ(rows[13], "└" + repeat("─", 78) + "┘");
    for (std::size_t r = 14; r < rows.size(); ++r) EXPECT_EQ(rows[r], "") << r;
}

std::string TerminalRun::name(const std::string& what) const {
    return std::filesystem::path(dir.path()).filename().string() + "." + what;
}

std::string TerminalRun::file(const std::string& what) const {
    return std::filesystem::path(dir.path()).parent_path() / name(what);
}

void TerminalRun::forgetRun() const {
    for (const char* w : {"after", "status", "go", "bytes", "log", "err"}) ::unlink(file(w).c_str());
}

}  // namespace datconv::test
