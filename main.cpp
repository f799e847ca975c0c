// datconv: merges data.dat and comm.dat of a directory (the current one
// unless named) into the newer data.dat layout, showing its progress on the
// terminal.
#include <cstdio>

#include "check_command.h"
#include "command_line.h"
#include "conversion/console.h"
#include "conversion/conversion_pass.h"
#include "conversion/fail_run.h"
#include "conversion/standard_streams.h"
#include "conversion/working_directory.h"
#include "screen/conversion_screen.h"
#include "screen/progress_panel.h"
#include "screen/screen_writer.h"
#include "screen/text_screen.h"

int main(int argc, char** argv) {
    datconv::ensureStandardStreamsOpen();
    const datconv::CommandLine commandLine = datconv::parseCommandLine(argc, argv);
    if (commandLine.action == datconv::CommandLine::Action::print) {
        std::fputs(commandLine.text.c_str(), commandLine.toStandardError ? stderr : stdout);
        return commandLine.exitStatus;
    }
    if (commandLine.action == datconv::CommandLine::Action::check) return datconv::runCheck(commandLine.directory, stdout);
    if (commandLine.directory) datconv::enterDirectoryOrFail(*commandLine.directory);
    // Nothing may interrupt a run halfway.
    datconv::console::ignoreBreakKey();

    datconv::TextScreen screen(datconv::console::writeOut, !datconv::console::stdoutIsTerminal());
    auto display = datconv::console::openDisplay();
    if (display) screen.setDisplay(display.get());
    datconv::ScreenWriter writer(screen);
    datconv::ProgressPanel panel(screen, writer);
    datconv::ConversionScreen conversionScreen(screen, panel, display && display->showsCells());
    // The failure report is written below what the display shows, so the
    // display must show all of it first.
    datconv::BeforeReport showScreen([&screen] { screen.flush(); });

    datconv::ConversionPass pass(&conversionScreen);
    pass.run();
    screen.flush();
    return 0;
}
