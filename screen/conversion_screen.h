// What the user sees during a run: the status line on row 1, the progress
// panel on rows 10 to 14, "Conversion Complete" on row 3 and the bell.
#pragma once

#include "pass/pass_observer.h"
#include "screen/progress_panel.h"
#include "screen/text_screen.h"

namespace datconv {

class ConversionScreen : public PassObserver {
public:
    // panelShown false: nothing can ever show the grid's cells (no terminal,
    // or one that shows only lines), so the panel, most of the per-record
    // cost of the screen, is not drawn.
    ConversionScreen(TextScreen& screen, ProgressPanel& panel, bool panelShown = true)
        : screen_(screen), panel_(panel), panelShown_(panelShown) {}

    void passStarted() override;
    void recordStarted(std::int16_t recordNumber, std::int16_t recordCount) override;
    void recordLoaded(std::int16_t recordNumber, std::int16_t recordCount) override;
    void passFinished() override;

private:
    TextScreen& screen_;
    ProgressPanel& panel_;
    bool panelShown_;
    // What the panel shows now: drawing the same figures again would change
    // no cell, so it is skipped.
    std::int16_t shownCount_ = -1;
    ProgressPanel::Figures shownFigures_{-1, -1};
    // The record the status line shows: a pass that goes back to an earlier
    // one (a write that failed behind the screen) may show a shorter number.
    std::int16_t shownRecord_ = 0;
};

}  // namespace datconv
