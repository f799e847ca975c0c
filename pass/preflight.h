// What a run would find in the current directory and whether it would be
// refused, decided before anything is changed. The run acts on exactly this,
// so a check that calls it predicts the run (the lock aside: the run takes
// it first, see conversion_pass.cpp).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pass/failure.h"
#include "platform/disk.h"

namespace datconv {

inline constexpr std::string_view kWorkName = "data.tmp";
inline constexpr std::string_view kDataName = "data.dat";
inline constexpr std::string_view kCommName = "comm.dat";

// One entry of a name found under more than one spelling.
struct Spelling {
    std::string name;
    std::int64_t length = -1;  // bytes; -1 when it is not a file or its status failed
};

// One of the two old files, found under any ASCII letter case of its name.
struct FoundFile {
    std::string name;  // the spelling found; the lower-case name when absent
    bool present = false;  // a directory entry of that name exists
    std::int64_t length = 0;  // bytes of the file (a link's target); 0 when absent
    std::int64_t records = 0;  // length over the record length, a partial last record counted
    bool readOnly = false;  // see FileStatus::readOnly
    Permissions permissions;
    // Every spelling found when there are two or more (present, name and
    // length then say nothing); empty otherwise.
    std::vector<Spelling> spellings;
};

// Why a run would stop: the failure it would end with.
struct Refusal : Failure {
    // The run converts first and stops before replacing anything, leaving
    // the converted records in data.tmp (a read-only old file); every other
    // refusal comes before anything is changed.
    bool afterConverting = false;
};

struct Preflight {
    FoundFile data;  // data.dat
    FoundFile comm;  // comm.dat
    bool workPresent = false;  // a data.tmp (of any kind) to be replaced
    std::int64_t recordCount = 0;  // from comm.dat's length, rounded to nearest, ties to even
    // The first reason the run would stop before converting, or none. In
    // the order the run checks: the listing, a name under two spellings,
    // neither file present, a failing status call or an entry that is not a
    // file, the count beyond the limit, data.dat longer than the count, a
    // read-only old file.
    std::optional<Refusal> refusal;
};

// Looks at the current directory through disk without changing anything.
Preflight inspectDirectory(Disk& disk);

// What the run's first changes (the lock, data.tmp, opening the old files,
// the owner, the space) would meet in the directory found, told by looking
// only through the disk's forecasts.
struct Outlook {
    std::optional<Failure> refusal;  // the first, in the order the run makes the changes
    std::vector<Doubt> doubts;  // each met on the way, once, in order; Doubt::cannotTell left out
};

// For a directory whose preflight refuses nothing before converting.
Outlook forecastRun(Disk& disk, const Preflight& found);

// True when data.dat holds exactly as many records of the new length as
// comm.dat has of the old: the conversion was done, and comm.dat is what a
// run that could not delete it left behind.
bool leftOverAfterConverting(std::int64_t dataLength, std::int64_t commLength);

// The refusal, if any, for old files of these lengths: "Overflow" for a
// count beyond what the pass supports, and data.dat holding more records
// than the count. The run applies it again to the files it opened. The
// names, as found on disk, are for the standard-error line.
std::optional<Failure> refusalForLengths(std::string_view dataName, std::int64_t dataLength, std::string_view commName,
                                         std::int64_t commLength);

// The refusal of an old file found read-only (name: as found on disk):
// data.dat cannot be replaced, comm.dat cannot be deleted.
Failure readOnlyRefusal(std::string_view name, bool isData);

}  // namespace datconv
