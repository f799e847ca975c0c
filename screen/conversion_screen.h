// What the user sees during a run: the status line on row 1, the progress
// panel on rows 10 to 14, "Conversion Complete" on row 3 and the bell.
#pragma once

#include "conversion/conversion_pass.h"
#include "screen/progress_panel.h"
#include "screen/text_screen.h"

namespace datconv {

class ConversionScreen : public PassObserver {
public:
    ConversionScreen(TextScreen& screen, ProgressPanel& panel) : screen_(screen), panel_(panel) {}

    void passStarted() override;
    void recordStarted(std::int16_t recordNumber, std::int16_t recordCount) override;
    void recordLoaded(std::int16_t recordNumber, std::int16_t recordCount) override;
    void passFinished() override;

private:
    TextScreen& screen_;
    ProgressPanel& panel_;
};

}  // namespace datconv
