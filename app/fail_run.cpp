#include "app/fail_run.h"

#include "platform/console.h"
#include "screen/text_screen.h"

namespace datconv {

int failRun(const Failure& failure, Display* display) {
    if (display) display->leaveLastLine();
    console::writeOut(failureReport(failure));
    // A report that went into a file or a pipe may never be read: say it
    // where the user looks, once.
    if (!console::stdoutIsTerminal() && !console::stderrIsStdout())
        console::writeErr(failureLine(failure.message, failure.detail));
    if (console::stdinIsTerminal() && console::stdoutIsTerminal()) {
        console::writeOut("\r\nHit any key to return to system");
        if (!(display && display->waitForKey())) console::waitForKey();
        console::writeOut("\r\n");
    }
    return 255;
}

}  // namespace datconv
