// datconv --check: what a run would do and what the conversion would drop,
// printed as plain lines, with nothing changed.
#pragma once

#include <cstdio>
#include <optional>
#include <string>

#include "pass/failure.h"
#include "platform/disk.h"
#include "records/loss_survey.h"

namespace datconv {

// Enters directory (when given), reports to out and returns the exit status:
// 0 when a run would convert, 255 when it would be refused, 1 when out (the
// program's standard output) could not take the report.
int runCheck(Disk& disk, const std::optional<std::string>& directory, std::FILE* out);

// The kinds of loss in the order and words of --check's table; --show counts
// one record under the same labels.
struct LossLabel {
    LossSurvey::Kind kind;
    const char* label;
};
inline constexpr LossLabel kLossLabels[] = {
    {LossSurvey::controlCodes, "control codes 1-31 made spaces"},
    {LossSurvey::tildeAndDelete, "bytes 126-127 made spaces"},
    {LossSurvey::highBytes, "bytes 128-255 made spaces"},
    {LossSurvey::positionsInNoLine, "characters at positions in no line"},
    {LossSurvey::textIndents, "texts losing their leading spaces"},
    {LossSurvey::lineIndents, "lines losing their leading spaces"},
};

// The report line a run would end with, without the CR LF around it.
std::string reportLine(const Failure& failure);
// Says that a run would be refused, and with which report line.
void printRefusal(std::FILE* out, const Failure& failure);

}  // namespace datconv
