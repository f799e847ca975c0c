#include "app/check_command.h"

#include "pass/failure.h"
#include "records/loss_survey.h"
#include "records/record_count.h"
#include "pass/preflight.h"
#include "records/record_layouts.h"
#include "pass/record_stream.h"
#include "pass/working_directory.h"

namespace datconv {

std::string reportLine(const Failure& failure) {
    std::string report = failureReport(failure.message, failure.site);
    return report.substr(2, report.size() - 4);
}

namespace {

void printFile(std::FILE* out, const FoundFile& file, std::size_t recordLength) {
    if (!file.present) {
        std::fprintf(out, "  %-10s not found\n", file.name.c_str());
        return;
    }
    const auto L = static_cast<std::int64_t>(recordLength);
    std::fprintf(out, "  %-10s %lld bytes, %lld records of %lld bytes", file.name.c_str(),
                 static_cast<long long>(file.length), static_cast<long long>(file.length / L),
                 static_cast<long long>(L));
    if (file.length % L) std::fprintf(out, " and a partial one of %lld bytes", static_cast<long long>(file.length % L));
    std::fputs("\n", out);
}

void printSurvey(std::FILE* out, const LossSurvey& survey) {
    std::fprintf(out, "Over all %lld records, a conversion would drop:\n", static_cast<long long>(survey.records()));
    std::fprintf(out, "  %-36s %8s %8s  %s\n", "", "count", "records", "first records");
    for (const LossLabel& row : kLossLabels) {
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
std::optional<Failure> survey(Disk& disk, const Preflight& p, LossSurvey& losses) {
    if (p.data.present) {
        auto nothing = [](std::int64_t, std::span<const std::uint8_t>) {};
        if (auto failure = readRecords(disk, p.data.name, FileUnit::data, OldDataRecord::size, p.recordCount, nothing))
            return failure;
    }
    if (p.comm.present) {
        auto each = [&](std::int64_t n, std::span<const std::uint8_t> record) {
            losses.add(n, record.subspan<CommRecord::textOffset, kCommTextLength>());
        };
        return readRecords(disk, p.comm.name, FileUnit::comm, CommRecord::size, p.recordCount, each);
    }
    return std::nullopt;
}

}  // namespace

void printRefusal(std::FILE* out, const Failure& failure) {
    std::fprintf(out, "A run would be refused:\n  %s\n", reportLine(failure).c_str());
}

int runCheck(Disk& disk, const std::optional<std::string>& directory, std::FILE* out) {
    std::fprintf(out, "Directory: %s\n", directory ? directory->c_str() : ".");
    if (directory) {
        if (auto failure = enterDirectory(disk, *directory)) {
            printRefusal(out, *failure);
            return 255;
        }
    }
    // The same decision the run takes before it changes anything.
    const Preflight p = inspectDirectory(disk);
    std::optional<Failure> refusal;
    if (p.refusal) refusal = *p.refusal;
    std::fputs("Files:\n", out);
    printFile(out, p.data, OldDataRecord::size);
    printFile(out, p.comm, CommRecord::size);
    if (p.workPresent) std::fprintf(out, "  %-10s left by an earlier run; a run replaces it\n", kWorkName.data());

    LossSurvey losses;
    if (p.recordCount > 0 && p.recordCount <= kMaxRecordCount) {
        std::optional<Failure> readFailure = survey(disk, p, losses);
        if (readFailure && (!p.refusal || p.refusal->afterConverting)) refusal = readFailure;
    }

    if (refusal)
        printRefusal(out, *refusal);
    else
        std::fprintf(out, "A run would convert %lld records.\n", static_cast<long long>(p.recordCount));
    const bool looksConverted = p.data.present && !p.comm.present && p.data.length % NewDataRecord::size == 0;
    if (looksConverted)
        std::fprintf(out, "%s looks converted already: its length is a multiple of %zu and there is no %s.\n",
                     p.data.name.c_str(), NewDataRecord::size, p.comm.name.c_str());
    if (losses.records() > 0) printSurvey(out, losses);
    return refusal ? 255 : 0;
}

}  // namespace datconv
