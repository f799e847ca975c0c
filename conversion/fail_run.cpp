/*
 * Builds the texts of a failure report and ends the program with them. Callers describe the place
 * with fileSite or passSite and the cause with a FailureDetail; failRun writes them out, closes
 * the record files and exits. The hook pointer is the state kept between calls, and failRun clears
 * it before calling the hook.
 */
#include "conversion/fail_run.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "conversion/console.h"
#include "conversion/record_file.h"

namespace datconv {
namespace {

BeforeReportHook gBeforeReport = nullptr;

}  // namespace

FailureSite fileSite(int unit, FileOp op, std::int64_t recordNumber) {
    // Unit 2 with FileOp::read (3) gives (2 << 8) | 3 = 0x0203, so record 5 is reported at
    // 0203:0005.
    return {"RECFILES", static_cast<std::uint16_t>((unit << 8) | static_cast<int>(op)),
            static_cast<std::uint16_t>(recordNumber)};
}

FailureSite passSite(PassStep step, std::int64_t value) {
    // Capped, not cut: 70000 is reported as FFFF, where the bare cast would leave 1170.
    return {"CONVPASS", static_cast<std::uint16_t>(step),
            static_cast<std::uint16_t>(std::min<std::int64_t>(value, 0xFFFF))};
}

FailureDetail systemFailure(std::string file, std::string_view action, int err) {
    std::string text(action);
    text.append(": ").append(std::strerror(err));
    return {std::move(file), std::move(text)};
}

std::string failureLine(std::string_view message, const FailureDetail& detail) {
    std::string line = "datconv: ";
    if (!detail.file.empty()) line.append(detail.file).append(": ");
    line.append(detail.text.empty() ? message : std::string_view(detail.text)).append("\n");
    return line;
}

std::string failureReport(std::string_view message, const FailureSite& site) {
    char address[16];
    std::snprintf(address, sizeof address, "%04X:%04X", site.segment, site.offset);
    std::string report = "\r\n";
    report.append(message).append(" in module ").append(site.module).append(" at address ").append(address);
    report.append("\r\n");
    return report;
}

void setBeforeReportHook(BeforeReportHook hook) { gBeforeReport = hook; }

void failRun(std::string_view message, const FailureSite& site, const FailureDetail& detail) {
    if (BeforeReportHook hook = gBeforeReport) {
        gBeforeReport = nullptr;  // a failure inside the hook must not loop
        hook();
    }
    console::writeOut(failureReport(message, site));
    // A report that went into a file or a pipe may never be read: say it
    // where the user looks, once.
    if (!console::stdoutIsTerminal() && !console::stderrIsStdout())
        console::writeErr(failureLine(message, detail));
    closeAllQuietly();
    if (console::stdinIsTerminal() && console::stdoutIsTerminal()) {
        console::writeOut("\r\nHit any key to return to system");
        console::waitForKey();
        console::writeOut("\r\n");
    }
    // exit does not unwind the stack, so a DirectoryLock held by the running pass is released by
    // the end of the process, not by its destructor.
    std::exit(255);
}

}  // namespace datconv
