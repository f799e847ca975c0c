// The controlling terminal as the display of the text screen.
//
// While a Terminal exists, the terminal does not echo keys (typed keys would
// land in the grid's rows), and however the program ends (return from main,
// exit, SIGTERM, SIGHUP) the terminal gets its settings back exactly, its
// colours reset and its cursor shown.
#pragma once

#include <time.h>

#include <memory>

#include "screen/renderer.h"
#include "screen/text_screen.h"

namespace datconv {

class Terminal : public Display {
public:
    // The controlling terminal, or nullptr when there is none, or TERM is
    // unset or "dumb": the grid then lives in memory only.
    static std::unique_ptr<Terminal> openControlling();
    ~Terminal() override;
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    // Repaints the changed cells, at most about 30 times a second.
    void changed(const TextScreen& screen) override;
    // Repaints now, so that the terminal shows exactly the grid.
    void flush(const TextScreen& screen) override;

private:
    explicit Terminal(int fd);
    void paint(const TextScreen& screen);

    int fd_;
    Renderer renderer_;
    timespec lastPaint_{};
    bool painted_ = false;
};

}  // namespace datconv
