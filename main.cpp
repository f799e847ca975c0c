// datconv: merges data.dat and comm.dat of the current directory into the
// newer data.dat layout, showing its progress on the terminal.
#include <csignal>
#include <cstdio>
#include <cstring>

#include "conversion/console.h"
#include "conversion/conversion_pass.h"
#include "conversion/fail_run.h"
#include "conversion/standard_streams.h"
#include "screen/conversion_screen.h"
#include "screen/progress_panel.h"
#include "screen/screen_writer.h"
#include "screen/terminal.h"
#include "screen/text_screen.h"

#ifndef DATCONV_VERSION
#define DATCONV_VERSION "unknown"
#endif

namespace {

constexpr const char* kUsage =
    "Usage: datconv [--help | --version]\n"
    "\n"
    "Run with no arguments in the directory that holds data.dat (518-byte records)\n"
    "and comm.dat (802-byte records of text). Converts every record into the newer\n"
    "1743-byte layout by way of the work file data.tmp, then replaces data.dat with\n"
    "the converted file and deletes comm.dat. If anything fails, both old files are\n"
    "left as they were (or, once the replacement has begun, the new data.dat is\n"
    "complete) and the exit status is 255.\n";

datconv::TextScreen* gScreen = nullptr;

// The failure report is written below what the terminal shows, so the
// terminal must show all of it first.
void showScreenBeforeReport() {
    if (gScreen) gScreen->flush();
}

}  // namespace

int main(int argc, char** argv) {
    datconv::ensureStandardStreamsOpen();
    if (argc > 1) {
        if (argc == 2 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0)) {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
            std::puts("datconv " DATCONV_VERSION);
            return 0;
        }
        std::fputs(kUsage, stderr);
        return 2;
    }
    // Nothing may interrupt a run halfway: breaks are ignored, and standard
    // output is for display only, so a closed pipe there is no reason to stop.
    std::signal(SIGINT, SIG_IGN);
    std::signal(SIGQUIT, SIG_IGN);
    std::signal(SIGPIPE, SIG_IGN);

    datconv::TextScreen screen(datconv::console::writeOut, !datconv::console::stdoutIsTerminal());
    auto terminal = datconv::Terminal::openControlling();
    if (terminal) screen.setDisplay(terminal.get());
    datconv::ScreenWriter writer(screen);
    datconv::ProgressPanel panel(screen, writer);
    datconv::ConversionScreen conversionScreen(screen, panel);
    gScreen = &screen;
    datconv::setBeforeReportHook(showScreenBeforeReport);

    datconv::ConversionPass pass(&conversionScreen);
    pass.run();
    screen.flush();
    return 0;
}
