// The controlling terminal as the display of the text screen (POSIX;
// openDisplay gives it).
//
// The terminal is drawn on only while this program's process group is its
// foreground group: a run started in the background converts without a
// screen and touches nothing until it is brought to the foreground. While the
// terminal is taken it does not echo keys (typed keys would land in the
// grid's rows) and the cursor is hidden; terminal_signals.h gives it back
// however the program ends or stops. After SIGCONT every cell is repainted.
//
// Where the terminal cannot place the cursor (TERM unset or "dumb"), the
// printed lines are shown (printed_lines.h), and the settings are left alone.
#pragma once

#include <time.h>

#include <memory>

#include "screen/printed_lines.h"
#include "screen/renderer.h"
#include "screen/text_screen.h"

namespace datconv {

class Terminal : public Display {
public:
    // The controlling terminal, or nullptr when there is none: the grid then
    // lives in memory only. The character set follows the locale (UTF-8, or
    // the terminal's line drawing, or ASCII).
    static std::unique_ptr<Terminal> openControlling();
    ~Terminal() override;
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    // False on a dumb terminal, which shows only printed lines.
    bool showsCells() const override { return !dumb_; }

    // Repaints the changed cells, at most about 30 times a second (printed
    // lines on a dumb terminal: 10 times).
    void changed(const TextScreen& screen) override;
    // Repaints now, so that the terminal shows exactly the grid.
    void flush(const TextScreen& screen) override;

    // The cursor shown, any key (Ctrl-C too) ends the wait. No wait when the
    // program is not in the foreground: the keys are someone else's. A dumb
    // terminal's settings are its own: false, the console waits.
    bool waitForKey() override;
    void leaveLastLine() override { lineLeft_ = true; }

private:
    Terminal(int fd, bool dumb, GlyphSet glyphs);
    void paint(const TextScreen& screen);
    bool ready();

    int fd_;
    bool dumb_;
    Renderer renderer_;
    timespec lastPaint_{};
    bool painted_ = false;
    unsigned calls_ = 0;
    PrintedLines lines_;  // a dumb terminal's
    bool lineLeft_ = false;  // its last line is left as it is
};

}  // namespace datconv
