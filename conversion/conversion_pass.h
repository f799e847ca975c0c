// The pass over all records: converts data.dat and comm.dat of the current
// directory into the new data.dat, by way of the work file data.tmp.
#pragma once

#include <cstdint>

#include "conversion/disk.h"

namespace datconv {

// Progress points of a pass, all called on the pass's own thread.
class PassObserver {
public:
    virtual ~PassObserver() = default;
    // Before any file is touched.
    virtual void passStarted() = 0;
    // At the start of each record, before anything of it is read.
    virtual void recordStarted(std::int16_t recordNumber, std::int16_t recordCount) = 0;
    // Once both input records are read and the comm text is cleaned.
    virtual void recordLoaded(std::int16_t recordNumber, std::int16_t recordCount) = 0;
    // After the old files have been replaced.
    virtual void passFinished() = 0;
};

// The record count: comm.dat's length over 802, rounded to nearest with ties
// to even. Counts above kMaxRecordCount are refused by the pass.
std::int64_t recordCountFor(std::int64_t commLength);
inline constexpr std::int64_t kMaxRecordCount = 32766;

class ConversionPass {
public:
    // Every file operation goes through disk.
    ConversionPass(PassObserver* observer, Disk& disk) : observer_(observer), disk_(disk) {}

    // Locks the directory against a second run, refuses what inspectDirectory
    // refuses (preflight.h) before changing anything, converts every record,
    // then replaces the old files: data.tmp, still the file written here, is
    // synced and becomes data.dat (under the spelling found) in one atomic
    // rename, the directory is synced, and only then is comm.dat deleted.
    // Until that rename both old files are untouched. Any failure ends the
    // program through failRun and does not return.
    void run();

private:
    PassObserver* observer_;
    Disk& disk_;
};

}  // namespace datconv
