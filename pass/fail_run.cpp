#include "pass/fail_run.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "platform/console.h"
#include "pass/disk_messages.h"
#include "pass/record_file.h"

namespace datconv {
namespace {

BeforeReport* gBeforeReport = nullptr;
BeforeReport* gRan = nullptr;  // the one runLatest ran

}  // namespace

FailureSite fileSite(FileUnit unit, DiskOp op, std::int64_t recordNumber) {
    return {"RECFILES", static_cast<std::uint16_t>((static_cast<unsigned>(unit) << 8) | operationNumber(op)),
            static_cast<std::uint16_t>(recordNumber)};
}

FailureSite passSite(PassStep step, std::int64_t value) {
    return {"CONVPASS", static_cast<std::uint16_t>(step),
            static_cast<std::uint16_t>(std::min<std::int64_t>(value, 0xFFFF))};
}

FailureDetail systemFailure(std::string file, std::string_view action, std::string_view systemText) {
    std::string text(action);
    if (!systemText.empty()) text.append(": ").append(systemText);
    return {std::move(file), std::move(text)};
}

void failDiskOp(Disk& disk, FileUnit unit, DiskOp op, const DiskError& error, std::string file,
                std::string_view action, std::int64_t recordNumber) {
    failRun(failureMessage(op, error.cause), fileSite(unit, op, recordNumber),
            systemFailure(std::move(file), action, disk.errorText(error)));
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

BeforeReport::BeforeReport(std::function<void()> action, std::function<bool()> waitForKey)
    : action_(std::move(action)), waitForKey_(std::move(waitForKey)), previous_(gBeforeReport) {
    gBeforeReport = this;
}

bool BeforeReport::waitForKey() {
    BeforeReport* b = gRan ? gRan : gBeforeReport;
    return b && b->waitForKey_ && b->waitForKey_();
}

void BeforeReport::runLatest() {
    if (BeforeReport* before = gBeforeReport) {
        gBeforeReport = nullptr;  // a failure inside the action must not loop
        gRan = before;
        before->action_();
    }
}

BeforeReport::~BeforeReport() {
    if (gBeforeReport == this) gBeforeReport = previous_;
}

void failRun(std::string_view message, const FailureSite& site, const FailureDetail& detail) {
    BeforeReport::runLatest();
    console::writeOut(failureReport(message, site));
    // A report that went into a file or a pipe may never be read: say it
    // where the user looks, once.
    if (!console::stdoutIsTerminal() && !console::stderrIsStdout())
        console::writeErr(failureLine(message, detail));
    closeAllQuietly();
    if (console::stdinIsTerminal() && console::stdoutIsTerminal()) {
        console::writeOut("\r\nHit any key to return to system");
        if (!BeforeReport::waitForKey()) console::waitForKey();
        console::writeOut("\r\n");
    }
    std::exit(255);
}

}  // namespace datconv
