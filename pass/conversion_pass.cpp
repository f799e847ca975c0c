#include "pass/conversion_pass.h"

#include "pass/fail_run.h"
#include "pass/preflight.h"
#include "records/record_converter.h"
#include "pass/record_file.h"
#include "records/record_count.h"

namespace datconv {
namespace {

[[noreturn]] void refuse(const Refusal& r) { failRun(r.message, r.site, r.detail); }

// The run's lock on the current directory, given back when the pass ends
// (the system drops it however the process ends).
class HeldLock {
public:
    explicit HeldLock(Disk& disk) : disk_(disk) {
        const auto r = retryInterrupted([&] { return disk.lockDirectory("."); });
        switch (r.error.cause) {
        case DiskCause::none:
            handle_ = r.value;
            return;
        case DiskCause::sharingViolation:
            failRun(msg::permissionDenied, passSite(PassStep::lock),
                    {".", "another run of datconv is converting in this directory"});
        case DiskCause::unsupported:
            // Nothing to lock with: the check of data.tmp before the rename
            // still keeps a second run's file from replacing data.dat.
            return;
        default:
            failDiskOp(disk, FileUnit::name, DiskOp::lock, r.error, ".", "cannot lock the directory");
        }
    }
    ~HeldLock() {
        if (handle_.valid()) disk_.close(handle_);
    }
    HeldLock(const HeldLock&) = delete;
    HeldLock& operator=(const HeldLock&) = delete;

private:
    Disk& disk_;
    FileHandle handle_;
};

}  // namespace

void ConversionPass::run() {
    if (observer_) observer_->passStarted();

    // Held until the pass returns or the process ends.
    const HeldLock lock(disk_);
    const Preflight found = inspectDirectory(disk_);
    if (found.refusal && !found.refusal->afterConverting) refuse(*found.refusal);
    const std::string workName(kWorkName);

    RecordFile work;
    RecordFile data;
    RecordFile comm;
    // Written through the handle that made it: a link planted at the name
    // since is never followed.
    work.adopt(disk_, createWorkFile(disk_, workName), workName, NewDataRecord::size, FileUnit::work);
    data.open(disk_, found.data.name, OldDataRecord::size, FileUnit::data);
    comm.open(disk_, found.comm.name, CommRecord::size, FileUnit::comm);

    // The files as opened decide; they are what was inspected unless
    // something other than a run of ours changed them in between.
    const std::int64_t commLength = comm.length();
    if (auto refusal = refusalForLengths(data.name(), data.length(), comm.name(), commLength)) {
        bool commCreated = comm.created();
        bool dataCreated = data.created();
        closeAll();
        if (commCreated) removeFile(disk_, comm.name());
        if (dataCreated) removeFile(disk_, data.name());
        removeFile(disk_, workName);
        refuse(*refusal);
    }
    const auto recordCount = static_cast<std::int16_t>(recordCountFor(commLength));

    // The new file takes the old one's owner, group and permissions (the
    // owner first: a change of owner clears the set-id bits). Done before
    // converting, so that a refusal costs no time.
    work.keepOwner(data.permissions());
    work.keepPermissions(data.permissions());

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
        if (isReadOnly(disk_, old->name())) {
            failRun(msg::accessError, passSite(PassStep::replace),
                    {old->name(), old == &data ? "cannot replace: the file is read-only"
                                               : "cannot delete: the file is read-only"});
        }
    }
    // Only the file written here may become data.dat: if another program
    // replaced data.tmp meanwhile, its contents are unknown. A data.tmp that
    // is gone is left for the rename to report.
    auto now = disk_.status(workName);
    if (!now.ok()) {
        failDiskOp(disk_, FileUnit::name, DiskOp::status, now.error, workName, "cannot get status");
    }
    if (now.value.kind != FileStatus::absent &&
        !(now.value.kind == FileStatus::file && now.value.identity == work.identity())) {
        failRun(msg::permissionDenied, passSite(PassStep::workFile),
                {workName, "replaced by another program during the run; nothing replaced"});
    }
    if (DiskError e = disk_.replace(workName, found.data.name)) {
        failDiskOp(disk_, FileUnit::name, DiskOp::rename, e, workName, "cannot rename to " + found.data.name);
    }
    // The rename must be on disk before the deletion can be: the other way
    // round, a power cut could keep the old data.dat and lose comm.dat.
    syncDirectory(disk_);
    removeFile(disk_, comm.name());
    syncDirectory(disk_);

    if (observer_) observer_->passFinished();
}

}  // namespace datconv
