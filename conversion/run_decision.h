// What a run in the current directory would do, decided up front from the
// files as they are, without changing anything: the files it would find, and
// whether it would convert or be refused with which report. It follows the
// run's own order of checks, so that a refusal names what the run would name.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

namespace datconv {

struct FoundFile {
    std::string name;  // as spelled on disk; the run's spelling when absent
    bool present = false;
    std::int64_t size = 0;
};

struct RunDecision {
    FoundFile data;  // data.dat under any letter case
    FoundFile comm;  // comm.dat under any letter case
    FoundFile work;  // data.tmp
    std::int64_t recordCount = 0;  // from comm.dat's length, as the run counts
    // The report line a run would end with (no CR LF), or none when it
    // would convert recordCount records.
    std::optional<std::string> refusal;
    // Refused only at the end, when the old files would be replaced: the
    // run reads every record first.
    bool refusedAtReplacement = false;
    // data.dat's length a multiple of 1743 and no comm.dat: converted before.
    bool looksConverted = false;
};

// Decides for the current directory. Reads nothing but the directory and the
// files' status; the records themselves can still fail to read, which the
// caller learns by reading them (see readRecords).
RunDecision decideRun();

// The report line for a failure of reading record recordNumber of the file
// with the given unit (2 data.dat, 3 comm.dat), as a run would give it.
std::string readFailureReport(int unit, int err, std::int64_t recordNumber);

}  // namespace datconv
