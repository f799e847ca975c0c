#include "app/check_command.h"

#include <string_view>

#include "app/output_status.h"
#include "pass/failure.h"
#include "pass/preflight.h"
#include "pass/record_stream.h"
#include "pass/working_directory.h"
#include "records/loss_survey.h"
#include "records/record_count.h"
#include "records/record_layouts.h"

namespace datconv {

std::string reportLine(const Failure& failure) {
    std::string report = failureReport(failure.message, failure.site);
    return report.substr(2, report.size() - 4);
}

namespace {

// The length of a valid UTF-8 sequence at s[i] that is no C1 control
// (U+0080 to U+009F), 0 when there is none.
std::size_t printableSequence(std::string_view s, std::size_t i) {
    const auto byte = [&](std::size_t k) { return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0u; };
    const unsigned lead = byte(0);
    const std::size_t n = lead >= 0xC2 && lead <= 0xDF   ? 2
                          : lead >= 0xE0 && lead <= 0xEF ? 3
                          : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                         : 0;
    for (std::size_t k = 1; k < n; ++k)
        if ((byte(k) & 0xC0) != 0x80) return 0;
    if (n == 2 && lead == 0xC2 && byte(1) <= 0x9F) return 0;
    // Overlong forms, surrogates, and beyond U+10FFFF.
    if ((lead == 0xE0 && byte(1) < 0xA0) || (lead == 0xED && byte(1) > 0x9F) || (lead == 0xF0 && byte(1) < 0x90) ||
        (lead == 0xF4 && byte(1) > 0x8F))
        return 0;
    return n;
}

// A name as given, or, when it holds a byte a terminal could take for a
// control, in the shell's $'...' form, which shows it and reads back as the
// same name. So escaped on a terminal and in a file alike: the report is
// read by people, and a log is shown on a terminal later.
std::string shownName(std::string_view name) {
    const auto plain = [&](std::size_t i) {
        const auto c = static_cast<unsigned char>(name[i]);
        return c >= 0x20 && c < 0x7F;
    };
    bool escape = false;
    for (std::size_t i = 0; i < name.size() && !escape;) {
        const std::size_t n = plain(i) ? 1 : printableSequence(name, i);
        escape = n == 0;
        i += n;
    }
    if (!escape) return std::string(name);
    std::string shown = "$'";
    for (std::size_t i = 0; i < name.size();) {
        const auto c = static_cast<unsigned char>(name[i]);
        static constexpr std::string_view named = "\\a\\b\\t\\n\\v\\f\\r";  // bytes 7 to 13
        if (c == '\'' || c == '\\') {
            shown.append({'\\', static_cast<char>(c)});
        } else if (plain(i)) {
            shown += static_cast<char>(c);
        } else if (std::size_t n = printableSequence(name, i)) {
            shown.append(name.substr(i, n));
            i += n;
            continue;
        } else if (c >= 7 && c <= 13) {
            shown.append(named.substr((c - 7) * 2u, 2));
        } else if (c == 0x1B) {
            shown += "\\e";
        } else {
            static constexpr char hex[] = "0123456789ABCDEF";
            shown.append({'\\', 'x', hex[c >> 4], hex[c & 15]});
        }
        ++i;
    }
    return shown + "'";
}

void printFile(std::FILE* out, const FoundFile& file, std::size_t recordLength) {
    if (!file.spellings.empty()) {
        std::fprintf(out, "  %-10s found under %zu spellings:\n", file.name.c_str(), file.spellings.size());
        for (const Spelling& s : file.spellings) {
            if (s.length < 0)
                std::fprintf(out, "    %-10s not a file\n", shownName(s.name).c_str());
            else
                std::fprintf(out, "    %-10s %lld bytes\n", shownName(s.name).c_str(),
                             static_cast<long long>(s.length));
        }
        return;
    }
    if (!file.present) {
        std::fprintf(out, "  %-10s not found\n", file.name.c_str());
        return;
    }
    const auto L = static_cast<std::int64_t>(recordLength);
    std::fprintf(out, "  %-10s %lld bytes, %lld records of %lld bytes", shownName(file.name).c_str(),
                 static_cast<long long>(file.length), static_cast<long long>(file.length / L),
                 static_cast<long long>(L));
    if (file.length % L) std::fprintf(out, " and a partial one of %lld bytes", static_cast<long long>(file.length % L));
    std::fputs("\n", out);
}

// tail: the bytes of comm.dat that no record counted takes in.
void printSurvey(std::FILE* out, const LossSurvey& survey, std::int64_t tail) {
    std::fprintf(out, "Over all %lld records, a conversion would drop:\n", static_cast<long long>(survey.records()));
    std::fprintf(out, "  %-36s %8s %8s  %s\n", "", "count", "records", "first records");
    for (const LossLabel& row : kLossLabels) {
        const LossSurvey::Tally& t = survey.tally(row.kind);
        std::fprintf(out, "  %-36s %8lld %8lld ", row.label, static_cast<long long>(t.count),
                     static_cast<long long>(t.records));
        for (std::int64_t n : t.first) std::fprintf(out, " %lld", static_cast<long long>(n));
        std::fputs("\n", out);
    }
    if (tail > 0)
        std::fprintf(out, "  %-36s %8lld\n", "comm.dat bytes after the last record", static_cast<long long>(tail));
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

namespace {

void printDoubt(std::FILE* out, Doubt doubt) {
    switch (doubt) {
    case Doubt::networkFileSystem:
        std::fputs("Not sure: a network or FUSE file system, whose server or program decides what a run may do.\n",
                   out);
        break;
    case Doubt::accessControlList:
        std::fputs("Not sure: access control lists here may allow or refuse more than the modes say.\n", out);
        break;
    default: break;
    }
}

int checkDirectory(Disk& disk, const std::optional<std::string>& directory, std::FILE* out) {
    std::fprintf(out, "Directory: %s\n", directory ? shownName(*directory).c_str() : ".");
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
    const bool goesOn = !p.refusal || p.refusal->afterConverting;
    std::fputs("Files:\n", out);
    printFile(out, p.data, OldDataRecord::size);
    printFile(out, p.comm, CommRecord::size);
    if (p.workPresent) std::fprintf(out, "  %-10s left by an earlier run; a run replaces it\n", kWorkName.data());

    LossSurvey losses;
    if (p.recordCount > 0 && p.recordCount <= kMaxRecordCount) {
        std::optional<Failure> readFailure = survey(disk, p, losses);
        if (readFailure && goesOn) refusal = readFailure;
    }
    // The first changes come before any record is read. A forecast in
    // doubt is still the run's report as far as can be told, and says so.
    const Outlook outlook = goesOn ? forecastRun(disk, p) : Outlook{};
    for (Doubt doubt : outlook.doubts) printDoubt(out, doubt);
    if (outlook.refusal) refusal = outlook.refusal;

    if (refusal)
        printRefusal(out, *refusal);
    else
        std::fprintf(out, "A run would convert %lld records.\n", static_cast<long long>(p.recordCount));
    const bool looksConverted =
        p.data.present && !p.comm.present && p.comm.spellings.empty() && p.data.length % NewDataRecord::size == 0;
    if (looksConverted)
        std::fprintf(out, "%s looks converted already: its length is a multiple of %zu and there is no %s.\n",
                     shownName(p.data.name).c_str(), NewDataRecord::size, p.comm.name.c_str());
    else if (p.data.present && p.comm.present && leftOverAfterConverting(p.data.length, p.comm.length))
        std::fprintf(out,
                     "%s looks converted already: it holds as many records of %zu bytes as %s has; %s is left over "
                     "from that conversion: delete it.\n",
                     shownName(p.data.name).c_str(), NewDataRecord::size, shownName(p.comm.name).c_str(),
                     shownName(p.comm.name).c_str());
    const std::int64_t tail = p.comm.length - p.recordCount * std::int64_t{CommRecord::size};
    if (losses.records() > 0 || (goesOn && p.comm.present && tail > 0)) printSurvey(out, losses, tail);
    return refusal ? 255 : 0;
}

}  // namespace

int runCheck(Disk& disk, const std::optional<std::string>& directory, std::FILE* out) {
    return finishOutput(out, checkDirectory(disk, directory, out));
}

}  // namespace datconv
