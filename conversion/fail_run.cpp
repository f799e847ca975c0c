#include "conversion/fail_run.h"

#include <cstdio>
#include <cstdlib>

#include "conversion/console.h"
#include "conversion/record_file.h"

namespace datconv {
namespace {

BeforeReport* gBeforeReport = nullptr;

}  // namespace

std::string failureReport(std::string_view message, const FailureSite& site) {
    char address[16];
    std::snprintf(address, sizeof address, "%04X:%04X", site.segment, site.offset);
    std::string report = "\r\n";
    report.append(message).append(" in module ").append(site.module).append(" at address ").append(address);
    report.append("\r\n");
    return report;
}

BeforeReport::BeforeReport(std::function<void()> action) : action_(std::move(action)), previous_(gBeforeReport) {
    gBeforeReport = this;
}

void BeforeReport::runLatest() {
    if (BeforeReport* before = gBeforeReport) {
        gBeforeReport = nullptr;  // a failure inside the action must not loop
        before->action_();
    }
}

BeforeReport::~BeforeReport() {
    if (gBeforeReport == this) gBeforeReport = previous_;
}

void failRun(std::string_view message, const FailureSite& site) {
    BeforeReport::runLatest();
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
