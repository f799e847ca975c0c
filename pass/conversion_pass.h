// The pass over all records: converts data.dat and comm.dat of the current
// directory into the new data.dat, by way of the work file data.tmp.
#pragma once

#include <optional>

#include "pass/failure.h"
#include "pass/pass_observer.h"
#include "platform/disk.h"

namespace datconv {

class ConversionPass {
public:
    // Every file operation goes through disk.
    ConversionPass(PassObserver* observer, Disk& disk) : observer_(observer), disk_(disk) {}

    // Locks the directory against a second run, refuses what inspectDirectory
    // refuses (preflight.h) before changing anything, converts every record,
    // then replaces the old files: data.tmp, still the file written here, is
    // synced and becomes data.dat (under the spelling found) in one atomic
    // rename, the directory is synced, and only then is comm.dat deleted.
    // Until that rename both old files are untouched; neither is replaced or
    // deleted once another program has changed it since it was opened (the
    // check comes just before the rename and just before the deletion). A
    // full disk takes back data.tmp. Returns the failure that stopped it,
    // with every file it opened closed; none when the files are converted.
    [[nodiscard]] std::optional<Failure> run();

private:
    PassObserver* observer_;
    Disk& disk_;
};

}  // namespace datconv
