#include "conversion/conversion_pass.h"

#include "conversion/directory_lock.h"
#include "conversion/fail_run.h"
#include "conversion/preflight.h"
#include "conversion/record_converter.h"
#include "conversion/record_file.h"

namespace datconv {
namespace {

[[noreturn]] void refuse(const Refusal& r) { failRun(r.message, r.site, r.detail); }

void takeLock(DirectoryLock& lock) {
    switch (lock.tryTake()) {
    case DirectoryLock::Outcome::held:
        return;
    case DirectoryLock::Outcome::busy:
        failRun(msg::permissionDenied, passSite(PassStep::lock),
                {".", "another run of datconv is converting in this directory"});
    case DirectoryLock::Outcome::unsupported:
        // Nothing to lock with: the check of data.tmp before the rename still
        // keeps a second run's file from replacing data.dat.
        return;
    case DirectoryLock::Outcome::failed:
        failRun(failureMessage(FileOp::lock, lock.error()), fileSite(0, FileOp::lock),
                systemFailure(".", "cannot lock the directory", lock.error()));
    }
}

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

    // Held until the pass returns or the process ends.
    DirectoryLock lock;
    takeLock(lock);
    const Preflight found = inspectDirectory();
    if (found.refusal && !found.refusal->afterConverting) refuse(*found.refusal);
    const std::string workName(kWorkName);

    createEmpty(workName);
    RecordFile work;
    RecordFile data;
    RecordFile comm;
    // data.tmp was just made by us: a link planted there since is not followed.
    work.open(workName, NewDataRecord::size, Follow::noLinks);
    data.open(found.data.name, OldDataRecord::size);
    comm.open(found.comm.name, CommRecord::size);

    // The files as opened decide; they are what was inspected unless
    // something other than a run of ours changed them in between.
    const std::int64_t commLength = comm.length();
    if (auto refusal = refusalForLengths(data.length(), commLength)) {
        bool commCreated = comm.created();
        bool dataCreated = data.created();
        closeAll();
        if (commCreated) removeFile(comm.name());
        if (dataCreated) removeFile(data.name());
        removeFile(workName);
        refuse(*refusal);
    }
    const auto recordCount = static_cast<std::int16_t>(recordCountFor(commLength));

    // The new file takes the old one's owner, group and permissions (the
    // owner first: a change of owner clears the set-id bits). Done before
    // converting, so that a refusal costs no time.
    work.setOwner(data.owner(), data.group());
    work.setPermissions(data.permissions());

    work.reserve(std::int64_t{recordCount} * NewDataRecord::size);

    // The input records are used where the files read them and the new one
    // is built where it waits to be written: no record is copied.
    const RecordConverter converter;
    CommText cleanedText;
    for (std::int16_t n = 1; n <= recordCount; ++n) {
        if (observer_) observer_->recordStarted(n, recordCount);
        const auto commRecord = comm.view(n).first<CommRecord::size>();
        converter.cleanCommText(commRecord.subspan<CommRecord::textOffset, kCommTextLength>(), cleanedText);
        const auto oldRecord = data.view(n).first<OldDataRecord::size>();
        if (observer_) observer_->recordLoaded(n, recordCount);
        work.writeInPlace(n, [&](std::span<std::uint8_t> newRecord) {
            converter.buildNewRecord(oldRecord, cleanedText, newRecord.first<NewDataRecord::size>());
        });
    }

    // On disk before it takes the old one's name.
    work.sync();
    closeAll();

    // Refuse before changing anything, so both old files stay as they were:
    // an old file made read-only during the run, or a data.tmp that is not
    // the file written here (another program replaced it).
    for (const RecordFile* old : {&data, &comm}) {
        if (isReadOnly(old->name())) {
            failRun(msg::accessError, passSite(PassStep::replace),
                    {old->name(), old == &data ? "cannot replace: the file is read-only"
                                               : "cannot delete: the file is read-only"});
        }
    }
    // Only the file written here may become data.dat: if another program
    // replaced data.tmp meanwhile, its contents are unknown.
    const FileIdentity written = work.identity();
    if (!renameFile(workName, found.data.name, /*replaceExisting=*/true, &written)) {
        failRun(msg::permissionDenied, passSite(PassStep::workFile),
                {workName, "replaced by another program during the run; nothing replaced"});
    }
    // The rename must be on disk before the deletion can be: the other way
    // round, a power cut could keep the old data.dat and lose comm.dat.
    syncDirectory();
    removeFile(comm.name());
    syncDirectory();

    if (observer_) observer_->passFinished();
}

}  // namespace datconv
