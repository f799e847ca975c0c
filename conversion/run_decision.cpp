/*
 * Works out, without changing anything on disk, whether a run in the current directory would be
 * refused and with which report. decideRun lists the directory, takes the sizes of what it found,
 * then checks names, directory access, the input files, the record counts and write permission. It
 * returns at the first refusal, so the order of the checks decides which report is given when
 * several apply. The helpers above it build the report text in the form failureReport gives.
 */
#include "conversion/run_decision.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "conversion/conversion_pass.h"
#include "conversion/fail_run.h"
#include "conversion/failure_messages.h"
#include "conversion/record_layouts.h"

namespace datconv {
namespace {

// The run's units and steps, as its failure reports number them.
constexpr int kDataUnit = 2, kCommUnit = 3;
constexpr std::uint16_t kFindStep = 2, kSpellingStep = 3, kCountStep = 4, kRecordsStep = 5, kReplaceStep = 7;

// Cuts two characters from each end, so failureReport must keep its line breaks for this to hold.
std::string reportLine(std::string_view message, const FailureSite& site) {
    std::string report = failureReport(message, site);
    // Without the CR LF around it.
    return report.substr(2, report.size() - 4);
}

std::string passReport(std::string_view message, std::uint16_t step, std::int64_t value = 0) {
    // The report field has 16 bits, so larger values are capped: 70000 shows as 65535.
    return reportLine(message, {"CONVPASS", step, static_cast<std::uint16_t>(std::min<std::int64_t>(value, 0xFFFF))});
}

std::string fileReport(int unit, FileOp op, std::string_view message, std::int64_t recordNumber = 0) {
    // Unit in the high byte, operation plus one in the low byte: unit 2 with an operation of value
    // 1 gives 0x0202.
    auto segment = static_cast<std::uint16_t>((unit << 8) | (static_cast<int>(op) + 1));
    return reportLine(message, {"RECFILES", segment, static_cast<std::uint16_t>(recordNumber)});
}

bool sameNameAnyCase(std::string_view a, std::string_view b) {
    // Folds ASCII letters only, so the match does not depend on the locale.
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) {
               return lower(x) == lower(y);
           });
}

struct Spellings {
    std::vector<std::string> data, comm;
    bool work = false;
};

// Lists the directory: 0 or the errno of opening it.
int listDirectory(Spellings& found) {
    DIR* dir = ::opendir(".");
    if (!dir) return errno;
    while (dirent* e = ::readdir(dir)) {
        std::string_view name = e->d_name;
        if (sameNameAnyCase(name, "data.dat")) found.data.emplace_back(name);
        if (sameNameAnyCase(name, "comm.dat")) found.comm.emplace_back(name);
        // The work file counts only in this exact spelling, unlike the two inputs.
        if (name == "data.tmp") found.work = true;
    }
    ::closedir(dir);
    return 0;
}

// The file's status through links, as the run opens it; 0 or the errno.
int statusOf(FoundFile& file, struct stat& st) {
    // On failure size keeps its earlier value.
    if (::stat(file.name.c_str(), &st) != 0) return errno;
    file.size = st.st_size;
    return 0;
}

// Why opening the file for records would fail, or nothing.
std::optional<std::string> openRefusal(FoundFile& file, int unit, bool& readOnly) {
    struct stat st {};
    if (int err = statusOf(file, st)) return fileReport(unit, FileOp::open, failureMessage(FileOp::open, err));
    if (!S_ISREG(st.st_mode)) return fileReport(unit, FileOp::open, msg::accessError);
    if (::access(file.name.c_str(), R_OK) != 0) return fileReport(unit, FileOp::open, failureMessage(FileOp::open, errno));
    // No write permission is not a refusal here, since the file still opens for reading; decideRun
    // acts on it after its other checks.
    readOnly = (st.st_mode & 0222) == 0;
    return std::nullopt;
}

}  // namespace

std::string readFailureReport(int unit, int err, std::int64_t recordNumber) {
    return fileReport(unit, FileOp::read, failureMessage(FileOp::read, err), recordNumber);
}

RunDecision decideRun() {
    RunDecision d;
    d.data.name = "data.dat";
    d.comm.name = "comm.dat";
    d.work.name = "data.tmp";

    Spellings found;
    if (int err = listDirectory(found)) {
        d.refusal = passReport(failureMessage(FileOp::open, err), kFindStep);
        return d;
    }
    // On a case-sensitive file system data.dat and DATA.DAT can both exist, and nothing tells
    // which one is meant.
    if (found.data.size() > 1 || found.comm.size() > 1) {
        d.refusal = passReport(msg::fileAlreadyExists, kSpellingStep);
        return d;
    }
    d.data.present = !found.data.empty();
    d.comm.present = !found.comm.empty();
    d.work.present = found.work;
    // From here on the name is the spelling found on disk, which the status and access calls need.
    if (d.data.present) d.data.name = found.data.front();
    if (d.comm.present) d.comm.name = found.comm.front();
    struct stat st {};
    // Results are ignored here: an input whose status fails is refused by openRefusal below.
    if (d.work.present) statusOf(d.work, st);
    if (d.data.present) statusOf(d.data, st);
    if (d.comm.present) statusOf(d.comm, st);
    // Set before the remaining checks so that a refused decision carries it too. An empty data
    // file also qualifies, as 0 divides evenly.
    d.looksConverted = d.data.present && !d.comm.present && d.data.size % NewDataRecord::size == 0;
    if (!d.data.present && !d.comm.present) {
        d.refusal = passReport(msg::fileNotFound, kFindStep);
        return d;
    }

    // The work file is made first: it needs a directory that takes new
    // names, and an old data.tmp that can be removed.
    if (::access(".", W_OK | X_OK) != 0) {
        d.refusal = fileReport(0, FileOp::create, failureMessage(FileOp::create, errno));
        return d;
    }
    // lstat looks at the name itself: a symbolic link to a directory can be unlinked like a file,
    // a real directory cannot.
    if (d.work.present && ::lstat(d.work.name.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        d.refusal = fileReport(0, FileOp::create, failureMessage(FileOp::create, EISDIR));
        return d;
    }
    bool dataReadOnly = false, commReadOnly = false;
    if (d.data.present) {
        if (auto r = openRefusal(d.data, kDataUnit, dataReadOnly)) {
            d.refusal = r;
            return d;
        }
    }
    if (d.comm.present) {
        if (auto r = openRefusal(d.comm, kCommUnit, commReadOnly)) {
            d.refusal = r;
            return d;
        }
    }

    // A missing comm file counts as zero bytes.
    d.recordCount = recordCountFor(d.comm.present ? d.comm.size : 0);
    if (d.recordCount > kMaxRecordCount) {
        d.refusal = passReport(msg::overflow, kCountStep, d.recordCount);
        return d;
    }
    // Rounds up, so a partial last record counts as one: a single byte past a whole record adds
    // another.
    const std::int64_t dataRecords = (d.data.size + OldDataRecord::size - 1) / OldDataRecord::size;
    if (dataRecords > d.recordCount) {
        d.refusal = passReport(msg::moreDataRecords, kRecordsStep, d.recordCount);
        return d;
    }
    // Comes last so that any other refusal is reported first; the flag tells this one apart from
    // those.
    if (dataReadOnly || commReadOnly) {
        d.refusal = passReport(msg::accessError, kReplaceStep);
        d.refusedAtReplacement = true;
    }
    return d;
}

}  // namespace datconv
