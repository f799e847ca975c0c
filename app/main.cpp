// datconv: merges data.dat and comm.dat of a directory (the current one
// unless named) into the newer data.dat layout, showing its progress on the
// terminal.
#include <cstdio>

#include "app/check_command.h"
#include "app/command_line.h"
#include "app/fail_run.h"
#include "app/output_status.h"
#include "app/show_command.h"
#include "pass/conversion_pass.h"
#include "pass/working_directory.h"
#include "platform/arguments.h"
#include "platform/console.h"
#include "platform/disk.h"
#include "platform/standard_streams.h"
#include "screen/conversion_screen.h"
#include "screen/display.h"
#include "screen/progress_panel.h"
#include "screen/screen_writer.h"
#include "screen/text_screen.h"

int main(int argc, char** argv) {
    datconv::ensureStandardStreamsOpen();
    const datconv::Arguments arguments(argc, argv);
    const datconv::CommandLine commandLine = datconv::parseCommandLine(arguments.view());
    if (commandLine.action == datconv::CommandLine::Action::print) {
        std::fputs(commandLine.text.c_str(), commandLine.toStandardError ? stderr : stdout);
        // A usage error on standard error has nowhere else to be told.
        return commandLine.toStandardError ? commandLine.exitStatus
                                           : datconv::finishOutput(stdout, commandLine.exitStatus);
    }
    datconv::SystemDisk disk;
    if (commandLine.action == datconv::CommandLine::Action::check)
        return datconv::runCheck(disk, commandLine.directory, stdout);
    if (commandLine.action == datconv::CommandLine::Action::show)
        return datconv::runShow(disk, commandLine.record, commandLine.directory, stdout, stderr,
                                datconv::console::stdoutIsTerminal() ? datconv::MarkStyle::videoAttributes
                                                                     : datconv::MarkStyle::markerLines);
    if (commandLine.directory) {
        if (auto failure = datconv::enterDirectory(disk, *commandLine.directory)) return datconv::failRun(*failure);
    }
    // Nothing may interrupt a run halfway.
    datconv::console::ignoreBreakKey();

    datconv::TextScreen screen(datconv::console::writeOut, !datconv::console::stdoutIsTerminal());
    auto display = datconv::openDisplay();
    if (display) screen.setDisplay(display.get());
    datconv::ScreenWriter writer(screen);
    datconv::ProgressPanel panel(screen, writer);
    datconv::ConversionScreen conversionScreen(screen, panel, display && display->showsCells());
    const auto failure = datconv::ConversionPass(&conversionScreen, disk).run();
    // A failure report is written below what the display shows, so the
    // display must show all of it first.
    screen.flush();
    if (failure) return datconv::failRun(*failure, display.get());
    datconv::console::holdWindowBeforeClosing();
    return 0;
}
