#include "check_command.h"

#include "conversion/conversion_pass.h"
#include "conversion/fail_run.h"
#include "conversion/loss_survey.h"
#include "conversion/record_layouts.h"
#include "conversion/record_stream.h"
#include "conversion/run_decision.h"
#include "conversion/working_directory.h"

namespace datconv {
namespace {

constexpr int kDataUnit = 2, kCommUnit = 3;

void printFile(std::FILE* out, const FoundFile& file, std::size_t recordLength) {
    if (!file.present) {
        std::fprintf(out, "  %-10s not found\n", file.name.c_str());
        return;
    }
    std::fprintf(out, "  %-10s %lld bytes", file.name.c_str(), static_cast<long long>(file.size));
    if (recordLength == 0) {
        std::fputs(" (left by an earlier run; a run replaces it)\n", out);
        return;
    }
    const auto L = static_cast<std::int64_t>(recordLength);
    std::fprintf(out, ", %lld records of %lld bytes", static_cast<long long>(file.size / L), static_cast<long long>(L));
    if (file.size % L) std::fprintf(out, " and a partial one of %lld bytes", static_cast<long long>(file.size % L));
    std::fputs("\n", out);
}

void printSurvey(std::FILE* out, const LossSurvey& survey) {
    struct Row {
        LossSurvey::Kind kind;
        const char* label;
    };
    static constexpr Row rows[] = {
        {LossSurvey::controlCodes, "control codes 1-31 made spaces"},
        {LossSurvey::tildeAndDelete, "bytes 126-127 made spaces"},
        {LossSurvey::highBytes, "bytes 128-255 made spaces"},
        {LossSurvey::positionsInNoLine, "characters at positions in no line"},
        {LossSurvey::textIndents, "texts losing their leading spaces"},
        {LossSurvey::lineIndents, "lines losing their leading spaces"},
    };
    std::fprintf(out, "Over all %lld records, a conversion would drop:\n", static_cast<long long>(survey.records()));
    std::fprintf(out, "  %-36s %8s %8s  %s\n", "", "count", "records", "first records");
    for (const Row& row : rows) {
        const LossSurvey::Tally& t = survey.tally(row.kind);
        std::fprintf(out, "  %-36s %8lld %8lld ", row.label, static_cast<long long>(t.count),
                     static_cast<long long>(t.records));
        for (std::int64_t n : t.first) std::fprintf(out, " %lld", static_cast<long long>(n));
        std::fputs("\n", out);
    }
    std::fprintf(out, "  records with any of these: %lld of %lld\n", static_cast<long long>(survey.recordsAffected()),
                 static_cast<long long>(survey.records()));
}

// Reads the records a run would read. A read failure is what the run would
// report, unless it would be refused before it reads.
void survey(RunDecision& d, LossSurvey& losses) {
    const bool reads = !d.refusal || d.refusedAtReplacement;
    std::int64_t failed = 0;
    if (d.data.present) {
        auto nothing = [](std::int64_t, std::span<const std::uint8_t>) {};
        if (int err = readRecords(d.data.name, OldDataRecord::size, d.recordCount, nothing, &failed)) {
            if (reads) d.refusal = readFailureReport(kDataUnit, err, failed);
            return;
        }
    }
    if (d.comm.present) {
        auto each = [&](std::int64_t n, std::span<const std::uint8_t> record) {
            losses.add(n, record.subspan<CommRecord::textOffset, kCommTextLength>());
        };
        if (int err = readRecords(d.comm.name, CommRecord::size, d.recordCount, each, &failed)) {
            if (reads) d.refusal = readFailureReport(kCommUnit, err, failed);
            return;
        }
    }
}

void printRefusal(std::FILE* out, const std::string& report) {
    std::fprintf(out, "A run would be refused:\n  %s\n", report.c_str());
}

}  // namespace

int runCheck(const std::optional<std::string>& directory, std::FILE* out) {
    std::fprintf(out, "Directory: %s\n", directory ? directory->c_str() : ".");
    if (directory) {
        std::string_view failure = enterDirectory(*directory);
        if (!failure.empty()) {
            std::string report = failureReport(failure, kEnterDirectorySite);
            printRefusal(out, report.substr(2, report.size() - 4));
            return 255;
        }
    }
    RunDecision d = decideRun();
    std::fputs("Files:\n", out);
    printFile(out, d.data, OldDataRecord::size);
    printFile(out, d.comm, CommRecord::size);
    if (d.work.present) printFile(out, d.work, 0);

    LossSurvey losses;
    if (d.recordCount > 0 && d.recordCount <= kMaxRecordCount) survey(d, losses);

    if (d.refusal)
        printRefusal(out, *d.refusal);
    else
        std::fprintf(out, "A run would convert %lld records.\n", static_cast<long long>(d.recordCount));
    if (d.looksConverted)
        std::fprintf(out, "%s looks converted already: its length is a multiple of %zu and there is no %s.\n",
                     d.data.name.c_str(), NewDataRecord::size, d.comm.name.c_str());
    if (losses.records() > 0) printSurvey(out, losses);
    return d.refusal ? 255 : 0;
}

}  // namespace datconv
