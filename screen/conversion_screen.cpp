#include "screen/conversion_screen.h"

namespace datconv {
namespace {

int digits(std::int16_t n) {
    int d = 1;
    for (int v = n < 0 ? -n : n; v >= 10; v /= 10) ++d;
    return d;
}

constexpr int kPanelRow = 10;
constexpr std::int16_t kPanelWidth = 78;
constexpr std::int16_t kPanelAttribute = 31;  // bright white on blue

}  // namespace

void ConversionScreen::passStarted() {
    screen_.clear();
    shownCount_ = -1;  // the clear took the panel away
    shownRecord_ = 0;
}

void ConversionScreen::recordStarted(std::int16_t recordNumber, std::int16_t recordCount) {
    // The numbers grow, so each line covers the one before completely; only
    // a step back to a shorter number leaves digits of the longer one to
    // cover.
    const TextScreen::Batch batch(screen_);
    screen_.locate(1, 1);
    screen_.printText("Converting Record ");
    screen_.printNumber(recordNumber);
    screen_.printText(" of ");
    screen_.printNumber(recordCount);
    if (recordNumber < shownRecord_ && digits(recordNumber) < digits(shownRecord_))
        screen_.printText(std::string(static_cast<std::size_t>(digits(shownRecord_) - digits(recordNumber)), ' '));
    shownRecord_ = recordNumber;
    screen_.newLine();
}

void ConversionScreen::recordLoaded(std::int16_t recordNumber, std::int16_t recordCount) {
    if (!panelShown_) return;
    const TextScreen::Batch batch(screen_);
    // The cursor goes where the panel is placed, drawn or not.
    screen_.locate(kPanelRow, 1);
    ProgressPanel::Figures figures = ProgressPanel::figures(0, recordCount, recordNumber, kPanelWidth);
    // The same figures of the same range would draw the same cells.
    if (recordCount == shownCount_ && figures == shownFigures_) return;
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
