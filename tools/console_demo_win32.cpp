// Draws the conversion's screen for a made-up run of N records through the
// console's display (openDisplay), without touching any file: for checking the
// console output (cells, colours, cursor) by eye or under Wine in a terminal.
//   datconv_console_demo [N [HOLD_MS [wait]]]
// HOLD_MS: how long to wait before drawing the last record and finishing,
// so that the screen can be looked at while the cursor is still hidden.
// wait: then waits for a key as the failure report does.
#include <windows.h>

#include <cstdlib>
#include <string_view>

#include "platform/console.h"
#include "screen/conversion_screen.h"
#include "screen/display.h"
#include "screen/progress_panel.h"
#include "screen/screen_writer.h"
#include "screen/text_screen.h"

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::atoi(argv[1]) : 100;
    const int holdMs = argc > 2 ? std::atoi(argv[2]) : 0;
    if (count < 1 || count > 32766 || holdMs < 0) return 2;
    datconv::console::ignoreBreakKey();

    datconv::TextScreen screen(datconv::console::writeOut, !datconv::console::stdoutIsTerminal());
    auto display = datconv::openDisplay();
    if (display) screen.setDisplay(display.get());
    datconv::ScreenWriter writer(screen);
    datconv::ProgressPanel panel(screen, writer);
    datconv::ConversionScreen conversion(screen, panel, display && display->showsCells());

    const auto n = static_cast<std::int16_t>(count);
    conversion.passStarted();
    for (std::int16_t record = 1; record <= n; ++record) {
        if (record == n && holdMs > 0) {
            screen.flush();
            ::Sleep(static_cast<DWORD>(holdMs));
        }
        conversion.recordStarted(record, n);
        conversion.recordLoaded(record, n);
    }
    conversion.passFinished();
    screen.flush();
    if (argc > 3 && std::string_view(argv[3]) == "wait" && datconv::console::stdinIsTerminal() &&
        datconv::console::stdoutIsTerminal()) {
        datconv::console::writeOut("Hit any key to return to system");
        if (!display || !display->waitForKey()) datconv::console::waitForKey();
        datconv::console::writeOut("\r\n");
    }
    return 0;
}
