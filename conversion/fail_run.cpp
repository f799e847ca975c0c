#include "conversion/fail_run.h"

#include <cstdio>
#include <cstdlib>

#include "conversion/console.h"
#include "conversion/record_file.h"

namespace datconv {
namespace {

BeforeReportHook gBeforeReport = nullptr;

}  // namespace

std::string failureReport(std::string_view message, const FailureSite& site) {
    char address[16];
    std::snprintf(address, sizeof address, "%04X:%04X", site.segment, site.offset);
    std::string report = "\r\n";
    report.append(message).append(" in module ").append(site.module).append(" at address ").append(address);
    report.append("\r\n");
    return report;
}

void setBeforeReportHook(BeforeReportHook hook) { gBeforeReport = hook; }

void failRun(std::string_view message, const FailureSite& site) {
    if (BeforeReportHook hook = gBeforeReport) {
        gBeforeReport = nullptr;  // a failure inside the hook must not loop
        hook();
    }
    console::writeOut(failureReport(message, site));
    closeAllQuietly();
    if (console::stdinIsTerminal() && console::stdoutIsTerminal()) {
        console::writeOut("\r\nHit any key to return to system");
        console::waitForKey();
        console::writeOut("\r\n");
    }
    std::exit(255);
}

}  // namespace datconv
