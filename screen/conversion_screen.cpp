#include "screen/conversion_screen.h"

namespace datconv {
namespace {

constexpr int kPanelRow = 10;
constexpr std::int16_t kPanelWidth = 78;
constexpr std::int16_t kPanelAttribute = 31;  // bright white on blue

}  // namespace

void ConversionScreen::passStarted() {
    screen_.clear();
    shownCount_ = -1;  // the clear took the panel away
}

void ConversionScreen::recordStarted(std::int16_t recordNumber, std::int16_t recordCount) {
    // The numbers only grow, so each line covers the one before completely.
    screen_.locate(1, 1);
    screen_.printText("Converting Record ");
    screen_.printNumber(recordNumber);
    screen_.printText(" of ");
    screen_.printNumber(recordCount);
    screen_.newLine();
}

void ConversionScreen::recordLoaded(std::int16_t recordNumber, std::int16_t recordCount) {
    if (!panelShown_) return;
    // The cursor goes where the panel is placed, drawn or not.
    screen_.locate(kPanelRow, 1);
    ProgressPanel::Figures figures = ProgressPanel::figures(0, recordCount, recordNumber, kPanelWidth);
    // The same figures of the same range would draw the same cells.
    if (recordCount == shownCount_ && figures == shownFigures_)
        return;
    shownCount_ = recordCount;
    shownFigures_ = figures;
    panel_.show(0, recordCount, recordNumber, kPanelWidth, kPanelAttribute);
}

void ConversionScreen::passFinished() {
    screen_.locate(3, 1);
    screen_.printText("Conversion Complete");
    screen_.newLine();
    screen_.bell();
}

}  // namespace datconv
