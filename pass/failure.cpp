#include "pass/failure.h"

#include <algorithm>
#include <cstdio>

#include "pass/disk_messages.h"

namespace datconv {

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

Failure diskFailure(Disk& disk, FileUnit unit, DiskOp op, const DiskError& error, std::string file,
                    std::string_view action, std::int64_t recordNumber) {
    return {failureMessage(op, error.cause), fileSite(unit, op, recordNumber),
            systemFailure(std::move(file), action, disk.errorText(error))};
}

Failure nameFailure(Disk& disk, DiskOp op, const DiskError& error, std::string name) {
    return diskFailure(disk, FileUnit::name, op, error, std::move(name), diskOpName(op).verb);
}

Failure notARegularFile(FileUnit unit, std::string name) {
    // The disk refuses anything but a regular file without a system code,
    // and so has no text of its own for it.
    return {msg::accessError, fileSite(unit, DiskOp::open), {std::move(name), "cannot open: not a regular file"}};
}

std::string failureLine(std::string_view message, const FailureDetail& detail) {
    std::string line = "datconv: ";
    if (!detail.file.empty()) line.append(detail.file).append(": ");
    line.append(detail.text.empty() ? message : std::string_view(detail.text)).append("\n");
    return line;
}

std::string failureReport(const Failure& failure) {
    std::string report = failureReport(failure.message, failure.site);
    if (!failure.note.empty()) report.append(failure.note).append("\r\n");
    return report;
}

std::string failureReport(std::string_view message, const FailureSite& site) {
    char address[16];
    std::snprintf(address, sizeof address, "%04X:%04X", site.segment, site.offset);
    std::string report = "\r\n";
    report.append(message).append(" in module ").append(site.module).append(" at address ").append(address);
    report.append("\r\n");
    return report;
}

}  // namespace datconv
