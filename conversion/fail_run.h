// The failure report that ends the program when any operation fails.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace datconv {

// Where a failure happened, shown as «in module NAME at address SSSS:OOOO».
// module: eight characters naming the component. segment: what failed (the
// record file's unit number in the high byte, the operation in the low byte;
// see the README). offset: the record number, or 0.
struct FailureSite {
    std::string_view module;
    std::uint16_t segment;
    std::uint16_t offset;
};

// The report's text: CR LF, message, « in module », name, « at address »,
// SSSS:OOOO in upper-case hex, CR LF.
std::string failureReport(std::string_view message, const FailureSite& site);

// While one exists, its action runs once, just before a report is written:
// the screen uses it to bring the terminal up to date so that the report
// lands below what it shows. The latest one made is the one that runs.
class BeforeReport {
public:
    explicit BeforeReport(std::function<void()> action);
    ~BeforeReport();
    BeforeReport(const BeforeReport&) = delete;
    BeforeReport& operator=(const BeforeReport&) = delete;

    // Runs the latest one's action, once (failRun calls it).
    static void runLatest();

private:
    std::function<void()> action_;
    BeforeReport* previous_;
};

// Writes the report to standard output, closes every open record file, waits
// for a key when both standard input and output are the terminal, and ends
// the program with exit status 255.
[[noreturn]] void failRun(std::string_view message, const FailureSite& site);

}  // namespace datconv
