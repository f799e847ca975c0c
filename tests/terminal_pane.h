// The real program in a real terminal (POSIX only): a private tmux server
// with one pane, read back with capture-pane, and the fixture of the terminal
// tests that run datconv in it.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/test_support.h"

namespace datconv::test {

std::string shellQuote(const std::string& s);
// What command prints on standard output.
std::string capture(const std::string& command);
std::vector<std::string> lines(const std::string& text);

// One private tmux server with one pane running a shell script.
class Pane {
public:
    explicit Pane(const std::string& script, int columns = 80, int rows = 25, const std::string& shell = "sh");
    ~Pane();
    Pane(const Pane&) = delete;
    Pane& operator=(const Pane&) = delete;

    std::string tmux(const std::string& args) const;
    std::vector<std::string> screen() const;
    std::vector<std::string> colouredScreen() const;
    std::string cursor() const;  // "flag x y\n"
    bool cursorShown() const;
    // Keys by tmux's names ("x", "C-c", "Enter").
    void sendKey(const std::string& keys) const;
    // A line typed as it stands, then Enter.
    void typeLine(const std::string& text) const;
    int shellPid() const;
    // Everything written to the pane from now on goes into path as well.
    void record(const std::string& path) const;
    // stty -a of the pane's terminal.
    std::string stty() const;
    // The terminal's foreground process group.
    int foregroundGroup() const;

private:
    std::string socket_;
};

// Whether the screen shows the failure report's prompt at the start of a row.
bool showsPrompt(const Pane& pane);
// Whether path exists and is not empty, polled for up to seconds.
bool waitFor(const std::string& path, int seconds = 30);
// Types key about once a second until path is written: a key typed during
// the key wait's first moments is dropped on purpose. False after 20 keys.
bool typeUntilWritten(const Pane& pane, const std::string& key, const std::string& path);

// Polls check every 20 ms for up to seconds.
template <class Check>
bool eventually(Check check, int seconds = 30) {
    for (int i = 0; i < seconds * 50; ++i) {
        if (check()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return check();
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

// The state letter of /proc/pid/stat ('T' stopped), or 0 when pid is gone.
char processState(int pid);
// Whether stty -a's output lists flag ("echo", "-icanon") as one of its words.
bool hasMode(const std::string& stty, const std::string& flag);
std::size_t count(const std::string& haystack, const std::string& needle);
// The program's process in the session of the pane's shell (not a stty
// before it), or -1.
int childOf(int shell);
// Lets a stopped pid run in small steps (SIGCONT, a millisecond, SIGSTOP)
// until done() holds; false when the process ended first.
bool stepUntil(int pid, const std::function<bool()>& done);
bool haveBash();

class TerminalRun : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // Records the terminal's settings before and after the run, and the exit
    // status; "after" is written last. run is the command line (the program
    // is $P; slowRun() runs $Q, its build with the shared C library, slowly);
    // with gated, the script
    // waits for the file "go" first. The locale is UTF-8 unless run says
    // otherwise.
    std::string script(const std::string& run = "$P", bool gated = false) const;
    void go() const;
    // Under a job-control shell, the program in a process group of its own
    // that the shell does not watch (a group whose parent is outside it is
    // orphaned, and the system then drops SIGTSTP's stop).
    Pane jobPane(const std::string& extra = "") const;
    // An interactive bash, as a user has (job control, no line editing, so
    // that the terminal's settings at its prompt are the plain ones), in the
    // run's directory with $P (and what slowRun() needs) set; its prompt is
    // "$ ".
    Pane interactivePane() const;
    // The command line of a run whose every write takes ms milliseconds
    // longer, signals held meanwhile, as on a slow disk (for the scripts
    // above).
    static std::string slowRun(int ms);
    // A run long enough to be caught in the middle: 32766 records of blank text.
    void makeLongRun();
    void expectFinalLongRunScreen(const Pane& pane) const;
    // Files beside the run's directory, one per test: "before", "status"...
    std::string name(const std::string& what) const;
    std::string file(const std::string& what) const;
    // Removes the files a previous case of a table left.
    void forgetRun() const;

    TempDir dir;
};

}  // namespace datconv::test
