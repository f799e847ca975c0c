#include "pass/conversion_pass.h"

#include "pass/preflight.h"
#include "pass/record_file.h"
#include "records/record_converter.h"
#include "records/record_count.h"

namespace datconv {
namespace {

// The run's lock on the current directory, given back when the pass ends
// (the system drops it however the process ends).
class HeldLock {
public:
    explicit HeldLock(Disk& disk) : disk_(disk) {}
    ~HeldLock() {
        if (handle_.valid()) (void)disk_.close(handle_);
    }
    HeldLock(const HeldLock&) = delete;
    HeldLock& operator=(const HeldLock&) = delete;

    std::optional<Failure> take() {
        const auto r = retryInterrupted([&] { return disk_.lockDirectory("."); });
        switch (r.error.cause) {
        case DiskCause::none: handle_ = r.value; return {};
        case DiskCause::sharingViolation:
            return Failure{msg::permissionDenied,
                           passSite(PassStep::lock),
                           {".", "another run of datconv is converting in this directory"}};
        case DiskCause::unsupported:
            // Nothing to lock with: the check of data.tmp before the rename
            // still keeps a second run's file from replacing data.dat.
            return {};
        default: return diskFailure(disk_, FileUnit::name, DiskOp::lock, r.error, ".", "cannot lock the directory");
        }
    }

private:
    Disk& disk_;
    FileHandle handle_;
};

// The three files of a pass. Whatever way the pass leaves, they are closed
// as it leaves.
struct PassFiles {
    RecordFile work;
    RecordFile data;
    RecordFile comm;

    // In the order they were opened.
    std::optional<Failure> close() {
        for (RecordFile* f : {&work, &data, &comm})
            if (auto failure = f->close()) return failure;
        return {};
    }
};

const std::string kWork(kWorkName);

// Opens the files as found; returns the record count of the files as
// opened. They decide: they are what was inspected unless something other
// than a run of ours changed them in between. A refusal then leaves the
// directory as it was, so a file that this open created is deleted again.
Result<std::int16_t> openFiles(Disk& disk, const Preflight& found, PassFiles& files) {
    // Written through the handle that made it: a link planted at the name
    // since is never followed.
    auto made = createWorkFile(disk, kWork);
    if (!made.ok()) return std::move(*made.failure);
    if (auto f = files.work.adopt(disk, made.value, kWork, NewDataRecord::size, FileUnit::work)) return *f;
    if (auto f = files.data.open(disk, found.data.name, OldDataRecord::size, FileUnit::data)) return *f;
    if (auto f = files.comm.open(disk, found.comm.name, CommRecord::size, FileUnit::comm)) return *f;

    const auto commLength = files.comm.length();
    if (!commLength.ok()) return *commLength.failure;
    const auto dataLength = files.data.length();
    if (!dataLength.ok()) return *dataLength.failure;
    auto refusal = refusalForLengths(files.data.name(), dataLength.value, files.comm.name(), commLength.value);
    if (!refusal) return static_cast<std::int16_t>(recordCountFor(commLength.value));

    if (auto f = files.close()) return *f;
    if (files.comm.created())
        if (auto f = removeFile(disk, files.comm.name())) return *f;
    if (files.data.created())
        if (auto f = removeFile(disk, files.data.name())) return *f;
    if (auto f = removeFile(disk, kWork)) return *f;
    return std::move(*refusal);
}

// The new file takes the old one's owner, group and permissions (the owner
// first: a change of owner clears the set-id bits). Done before converting,
// so that a refusal costs no time.
std::optional<Failure> keepOwnerAndMode(PassFiles& files) {
    if (auto f = files.work.keepOwner(files.data.permissions())) return f;
    return files.work.keepPermissions(files.data.permissions());
}

// A failed batch of writes names a record announced before the one being
// converted: the observer is taken back to it, so that the screen claims
// nothing past the report.
void backToFailedRecord(PassObserver* observer, const Failure& failure, std::int16_t shown, std::int16_t recordCount) {
    const FailureSite write = fileSite(FileUnit::work, DiskOp::write, failure.site.offset);
    if (!observer || failure.site.module != write.module || failure.site.segment != write.segment) return;
    const auto record = static_cast<std::int16_t>(failure.site.offset);
    if (record < 1 || record >= shown) return;
    observer->recordStarted(record, recordCount);
    observer->recordLoaded(record, recordCount);
}

// Every record into data.tmp, made durable; returns the work file's status
// after the last write, taken from its handle: what the name must still
// hold at the rename. The input records are used where the files read them
// and the new one is built where it waits to be written, from the raw text:
// no record is copied, nor the text cleaned into a copy first.
Result<FileStatus> convert(PassFiles& files, std::int16_t recordCount, PassObserver* observer) {
    if (auto f = files.work.reserve(std::int64_t{recordCount} * NewDataRecord::size)) return *f;
    const RecordConverter converter;
    for (std::int16_t n = 1; n <= recordCount; ++n) {
        if (observer) observer->recordStarted(n, recordCount);
        const auto commRecord = files.comm.view(n);
        if (!commRecord.ok()) return *commRecord.failure;
        const auto oldRecord = files.data.view(n);
        if (!oldRecord.ok()) return *oldRecord.failure;
        if (observer) observer->recordLoaded(n, recordCount);
        // Each view stays valid until the next call on its own file.
        auto failure = files.work.writeInPlace(n, [&](std::span<std::uint8_t> newRecord) {
            converter.convertRecord(
                oldRecord.value.first<OldDataRecord::size>(),
                commRecord.value.first<CommRecord::size>().subspan<CommRecord::textOffset, kCommTextLength>(),
                newRecord.first<NewDataRecord::size>());
        });
        if (failure) {
            backToFailedRecord(observer, *failure, n, recordCount);
            return *failure;
        }
    }
    // On disk before it takes the old one's name.
    if (auto f = files.work.sync()) {
        backToFailedRecord(observer, *f, recordCount, recordCount);
        return *f;
    }
    auto written = files.work.status();
    if (!written.ok()) return written;
    if (auto f = files.close()) return *f;
    return written;
}

Failure changedDuringRun(const std::string& name, std::string_view outcome) {
    return {msg::permissionDenied,
            passSite(PassStep::changed),
            {name, "changed by another program during the run; " + std::string(outcome)}};
}

// What the name of an old file leads to now, through links as it was
// opened; none when it leads nowhere.
Result<std::optional<FileStatus>> statusNow(Disk& disk, const RecordFile& old) {
    auto now = disk.statusFollowing(old.name());
    if (now.error.cause == DiskCause::fileNotFound) return std::optional<FileStatus>();
    if (!now.ok()) return nameFailure(disk, DiskOp::status, now.error, old.name());
    return std::optional<FileStatus>(now.value);
}

bool unchangedSinceOpen(const std::optional<FileStatus>& now, const RecordFile& old) {
    return now && now->sameState(old.statusAtOpen());
}

// Refuses before changing anything, so both old files stay as they were:
// an old file made read-only or changed in any way during the run, or a
// data.tmp that is not the file written here (another program replaced it,
// or another client of a network share, whose inode numbers may follow the
// name: so it must also hold what was written, in size and time). A
// data.tmp that is gone is left for the rename to report.
std::optional<Failure> checkBeforeReplacing(Disk& disk, const PassFiles& files, const FileStatus& written,
                                            std::int64_t writtenSize) {
    for (const RecordFile* old : {&files.data, &files.comm}) {
        auto now = statusNow(disk, *old);
        if (!now.ok()) return now.failure;
        if (now.value && now.value->kind == FileStatus::file && now.value->readOnly)
            return readOnlyRefusal(old->name(), old == &files.data);
        if (!unchangedSinceOpen(now.value, *old)) return changedDuringRun(old->name(), "nothing replaced");
    }
    auto now = disk.status(kWork);
    if (!now.ok()) return nameFailure(disk, DiskOp::status, now.error, kWork);
    auto isWhatWasWritten = [&](const FileStatus& s) {
        return s.kind == FileStatus::file && s.identity == files.work.identity() && s.size == writtenSize &&
               s.modified == written.modified;
    };
    if (!isWhatWasWritten(written) || (now.value.kind != FileStatus::absent && !isWhatWasWritten(now.value))) {
        return Failure{msg::permissionDenied,
                       passSite(PassStep::workFile),
                       {kWork, "replaced by another program during the run; nothing replaced"}};
    }
    return {};
}

// data.tmp becomes data.dat, then comm.dat goes, unless another program
// changed it since it was opened. The rename must be on disk before the
// deletion can be: the other way round, a power cut could keep the old
// data.dat and lose comm.dat.
// Once data.tmp has become data.dat the conversion stands: a failure that
// keeps comm.dat from going says so, and that comm.dat is left to delete
// (a second run would only refuse it).
Failure leavesCommBehind(Failure f, const std::string& dataName, const std::string& commName) {
    const std::string converted = dataName + " is converted";
    f.note = converted + "; delete " + commName + ", which is left over.";
    f.detail.text =
        (f.detail.text.empty() ? std::string(f.message) : f.detail.text) + "; " + converted + ", delete " + commName;
    return f;
}

std::optional<Failure> replaceOldFiles(Disk& disk, const std::string& dataName, const RecordFile& comm) {
    if (DiskError e = disk.replace(kWork, dataName))
        return diskFailure(disk, FileUnit::name, DiskOp::rename, e, kWork, "cannot rename to " + dataName);
    if (auto f = syncDirectory(disk)) return leavesCommBehind(std::move(*f), dataName, comm.name());
    auto now = statusNow(disk, comm);
    if (!now.ok()) return leavesCommBehind(std::move(*now.failure), dataName, comm.name());
    if (!unchangedSinceOpen(now.value, comm)) {
        const std::string converted = dataName + " was converted";
        return changedDuringRun(comm.name(), now.value ? converted + ", " + comm.name() + " kept" : converted);
    }
    if (auto f = removeFile(disk, comm.name())) return leavesCommBehind(std::move(*f), dataName, comm.name());
    return syncDirectory(disk);
}

// A run stopped by a full disk takes back the work file it made, so that
// the disk is as it was; a name that holds another file by now is left.
void removeWorkFile(Disk& disk, PassFiles& files) {
    files.work.closeQuietly();
    auto now = disk.status(kWork);
    if (now.ok() && now.value.kind == FileStatus::file && now.value.identity == files.work.identity())
        (void)disk.remove(kWork);
}

}  // namespace

std::optional<Failure> ConversionPass::run() {
    if (observer_) observer_->passStarted();
    HeldLock lock(disk_);  // until the pass returns
    if (auto f = lock.take()) return f;
    const Preflight found = inspectDirectory(disk_);
    if (found.refusal && !found.refusal->afterConverting) return Failure(*found.refusal);

    PassFiles files;
    const auto recordCount = openFiles(disk_, found, files);
    if (!recordCount.ok()) return recordCount.failure;
    if (auto f = keepOwnerAndMode(files)) return f;
    const auto written = convert(files, recordCount.value, observer_);
    if (!written.ok()) {
        if (written.failure->message == msg::diskFull) removeWorkFile(disk_, files);
        return written.failure;
    }
    const std::int64_t writtenSize = std::int64_t{recordCount.value} * NewDataRecord::size;
    if (auto f = checkBeforeReplacing(disk_, files, written.value, writtenSize)) return f;
    if (auto f = replaceOldFiles(disk_, found.data.name, files.comm)) return f;

    if (observer_) observer_->passFinished();
    return {};
}

}  // namespace datconv
