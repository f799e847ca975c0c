#include "conversion/conversion_pass.h"

#include "conversion/fail_run.h"
#include "conversion/record_converter.h"
#include "conversion/record_file.h"

namespace datconv {
namespace {

constexpr const char* kWorkName = "data.tmp";
constexpr const char* kDataName = "data.dat";
constexpr const char* kCommName = "comm.dat";

// Address segments of the pass's own failures.
enum PassStep : std::uint16_t { countStep = 4, recordsStep = 5, replaceStep = 7 };

[[noreturn]] void failPass(std::string_view message, PassStep step, std::int64_t value = 0) {
    failRun(message, {"CONVPASS", step, static_cast<std::uint16_t>(value)});
}

std::int64_t ceilDiv(std::int64_t a, std::int64_t b) { return (a + b - 1) / b; }

}  // namespace

std::int64_t recordCountFor(std::int64_t commLength) {
    const std::int64_t L = CommRecord::size;
    std::int64_t q = commLength / L;
    std::int64_t twiceRest = 2 * (commLength % L);
    if (twiceRest > L || (twiceRest == L && q % 2 == 1)) ++q;
    return q;
}

void ConversionPass::run() {
    if (observer_) observer_->passStarted();

    createEmpty(kWorkName);
    RecordFile work;
    RecordFile data;
    RecordFile comm;
    // data.tmp was just made by us: a link planted there since is not followed.
    work.open(kWorkName, NewDataRecord::size, Follow::noLinks);
    data.open(kDataName, OldDataRecord::size);
    comm.open(kCommName, CommRecord::size);

    const std::int64_t count = recordCountFor(comm.length());
    if (count > kMaxRecordCount) failPass(msg::overflow, countStep, count);
    const auto recordCount = static_cast<std::int16_t>(count);

    // Converting would drop the records past the count (on a second run, all
    // of them): leave the directory as it was found.
    if (ceilDiv(data.length(), OldDataRecord::size) > count) {
        bool commCreated = comm.created();
        closeAll();
        if (commCreated) removeFile(kCommName);
        removeFile(kWorkName);
        failPass(msg::moreDataRecords, recordsStep, count);
    }

    const RecordConverter converter;
    CommRecord commRecord;
    OldDataRecord oldRecord;
    NewDataRecord newRecord;
    for (std::int16_t n = 1; n <= recordCount; ++n) {
        if (observer_) observer_->recordStarted(n, recordCount);
        comm.read(n, commRecord.bytes);
        converter.cleanCommText(commRecord.text(), commRecord.text());
        data.read(n, oldRecord.bytes);
        if (observer_) observer_->recordLoaded(n, recordCount);
        converter.buildNewRecord(oldRecord, commRecord.text(), newRecord);
        work.write(n, newRecord.bytes);
    }

    // The new file takes the old one's permissions and is on disk before it
    // takes the old one's name.
    work.setPermissions(data.permissions());
    work.sync();
    closeAll();

    // Refuse before changing anything, so both old files stay as they were.
    if (isReadOnly(kDataName) || isReadOnly(kCommName)) failPass(msg::accessError, replaceStep);
    renameFile(kWorkName, kDataName, /*replaceExisting=*/true);
    // The rename must be on disk before the deletion can be: the other way
    // round, a power cut could keep the old data.dat and lose comm.dat.
    syncDirectory();
    removeFile(kCommName);
    syncDirectory();

    if (observer_) observer_->passFinished();
}

}  // namespace datconv
