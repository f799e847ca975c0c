#include "pass/record_file.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "pass/fail_run.h"

namespace datconv {
namespace {

// Enough records per system call that the syscall count stops mattering,
// and few enough that the three buffers stay in the cache and cost little
// memory.
constexpr std::size_t kBufferBytes = 256 * 1024;
// Batches of writes end on a multiple of this file offset (records do not:
// the rest of the last one waits for the next batch). Whole, aligned blocks
// let the page cache take large pages and never go back to a half-written
// one; unaligned batches cost the kernel a third more per byte.
constexpr std::int64_t kWriteAlignment = kBufferBytes;

// What the system says of a full disk (strerror(ENOSPC)), for a write that
// stores nothing without naming an error.
constexpr std::string_view kNoRoomText = "No space left on device";

std::vector<RecordFile*>& openFiles() {
    static std::vector<RecordFile*> files;
    return files;
}

const char* verbOf(DiskOp op) {
    switch (op) {
    case DiskOp::create: return "cannot create";
    case DiskOp::open: return "cannot open";
    case DiskOp::read: return "cannot read";
    case DiskOp::write: return "cannot write";
    case DiskOp::sync: return "cannot sync";
    case DiskOp::close: return "cannot close";
    case DiskOp::remove: return "cannot delete";
    case DiskOp::rename: return "cannot rename";
    case DiskOp::permissions: return "cannot set permissions";
    case DiskOp::status: return "cannot get status";
    case DiskOp::lock: return "cannot lock";
    case DiskOp::find: return "cannot list";
    case DiskOp::owner: return "cannot set owner";
    case DiskOp::enter: return "cannot enter";
    }
    return "cannot use";
}

// An operation on a name failing with error.
[[noreturn]] void failOnName(Disk& disk, DiskOp op, const DiskError& error, const std::string& name) {
    failDiskOp(disk, FileUnit::name, op, error, name, verbOf(op));
}

}  // namespace

RecordFile::~RecordFile() { closeQuietly(); }

std::size_t RecordFile::bufferRecords() const { return std::max<std::size_t>(1, kBufferBytes / recordLength_); }

std::string RecordFile::actionOf(DiskOp op, std::int64_t recordNumber) const {
    std::string action = verbOf(op);
    if (op == DiskOp::read || op == DiskOp::write) action += " record " + std::to_string(recordNumber);
    return action;
}

void RecordFile::failBadRecordNumber(DiskOp op, std::int64_t recordNumber) {
    failRun(msg::badRecordNumber, fileSite(unit_, op, recordNumber),
            {name_, "bad record number " + std::to_string(recordNumber)});
}

void RecordFile::failDisk(DiskOp op, const DiskError& error, std::int64_t recordNumber) {
    failDiskOp(*disk_, unit_, op, error, name_, actionOf(op, recordNumber), recordNumber);
}

void RecordFile::start(Disk& disk, const std::string& name, std::uint16_t recordLength, FileUnit unit) {
    if (isOpen()) close();
    disk_ = &disk;
    name_ = name;
    recordLength_ = recordLength;
    unit_ = unit;
    readOnly_ = created_ = false;
    writeRefusal_ = {};
    readValid_ = false;
    // Buffers are sized by the record length and the file.
    readBuffer_.reset();
    pending_.reset();
    pendingLength_ = 0;
    zeroRecord_.reset();
}

void RecordFile::open(Disk& disk, const std::string& name, std::uint16_t recordLength, FileUnit unit,
                      Follow follow) {
    start(disk, name, recordLength, unit);
    auto opened = retryInterrupted([&] { return disk.openRecordFile(name, follow); });
    if (!opened.ok()) {
        // The disk refuses anything but a regular file without a system code.
        if (opened.error.cause == DiskCause::accessDenied && opened.error.code == 0)
            failRun(msg::accessError, fileSite(unit_, DiskOp::open), {name_, "cannot open: not a regular file"});
        failDisk(DiskOp::open, opened.error);
    }
    handle_ = opened.value.handle;
    created_ = opened.value.created;
    readOnly_ = opened.value.readOnly;
    writeRefusal_ = opened.value.writeRefusal;
    openFiles().push_back(this);
    takeStatus();
}

void RecordFile::adopt(Disk& disk, FileHandle handle, const std::string& name, std::uint16_t recordLength,
                       FileUnit unit) {
    start(disk, name, recordLength, unit);
    handle_ = handle;
    openFiles().push_back(this);
    takeStatus();
}

void RecordFile::takeStatus() {
    auto st = disk_->status(handle_);
    if (!st.ok()) failDisk(DiskOp::status, st.error);
    if (st.value.kind != FileStatus::file)
        failRun(msg::accessError, fileSite(unit_, DiskOp::open), {name_, "cannot open: not a regular file"});
    permissions_ = st.value.permissions;
    identity_ = st.value.identity;
    lengthAtOpen_ = st.value.size;
}

std::int64_t RecordFile::length() {
    flushWrites();
    auto r = disk_->length(handle_);
    if (!r.ok()) failDisk(DiskOp::status, r.error);
    return r.value;
}

std::int64_t RecordFile::offsetOf(std::int16_t n, DiskOp op) {
    if (n <= 0) failBadRecordNumber(op, n);
    return static_cast<std::int64_t>(n - 1) * recordLength_;
}

void RecordFile::fillWindow(std::int64_t offset, std::int16_t recordNumber) {
    if (!readBuffer_) {
        // Sized to the file as it was opened (a small file needs a small
        // window), at least one record; a file that grew since only costs
        // more refills.
        const std::size_t L = recordLength_;
        const auto wholeFile = static_cast<std::size_t>(std::max<std::int64_t>(lengthAtOpen_, 1) + L - 1) / L * L;
        readCapacity_ = std::min(bufferRecords() * L, wholeFile);
        readBuffer_ = std::make_unique_for_overwrite<std::uint8_t[]>(readCapacity_);
    }
    std::size_t got = 0;
    readReachedEnd_ = false;
    while (got < readCapacity_) {
        auto r = disk_->readAt(handle_, readBuffer_.get() + got, readCapacity_ - got,
                               offset + static_cast<std::int64_t>(got));
        if (r.error.cause == DiskCause::interrupted) continue;
        if (!r.ok()) {
            readValid_ = false;
            failDisk(DiskOp::read, r.error, recordNumber);
        }
        if (r.value == 0) {
            readReachedEnd_ = true;
            break;
        }
        got += r.value;  // a short read is not the end
    }
    readLength_ = got;
    readStart_ = offset;
    readValid_ = true;
}

std::span<const std::uint8_t> RecordFile::view(std::int16_t n) {
    const std::int64_t offset = offsetOf(n, DiskOp::read);
    flushWrites();
    const std::int64_t L = recordLength_;
    auto windowEnd = [&] { return readStart_ + static_cast<std::int64_t>(readLength_); };
    bool inWindow = readValid_ && offset >= readStart_ && (offset + L <= windowEnd() || readReachedEnd_);
    if (!inWindow) fillWindow(offset, n);
    const std::int64_t available = std::clamp<std::int64_t>(windowEnd() - offset, 0, L);
    const auto size = static_cast<std::size_t>(L);
    if (available == L) return {readBuffer_.get() + (offset - readStart_), size};
    if (available == 0) {
        // Wholly beyond the end: any number of such records costs no call.
        if (!zeroRecord_) zeroRecord_ = std::make_unique<std::uint8_t[]>(size);
        return {zeroRecord_.get(), size};
    }
    // The partial last record: its zeros go into the window, after the bytes
    // read (nothing there is ever taken for file contents). They fit: the
    // window starts on a record and holds whole records.
    std::uint8_t* record = readBuffer_.get() + (offset - readStart_);
    std::memset(record + available, 0, static_cast<std::size_t>(L - available));
    return {record, size};
}

void RecordFile::read(std::int16_t n, std::span<std::uint8_t> buffer) {
    std::span<const std::uint8_t> record = view(n);
    std::memcpy(buffer.data(), record.data(), record.size());
}

void RecordFile::write(std::int16_t n, std::span<const std::uint8_t> buffer) {
    writeInPlace(n, [&](std::span<std::uint8_t> record) { std::memcpy(record.data(), buffer.data(), record.size()); });
}

std::span<std::uint8_t> RecordFile::reserveRecord(std::int16_t n) {
    const std::int64_t offset = offsetOf(n, DiskOp::write);
    // Refused as the system would refuse it: a read-only file, or a
    // write-protected disk.
    if (readOnly_) failDisk(DiskOp::write, writeRefusal_, n);
    readValid_ = false;
    if (pendingLength_ > 0 && offset != writeStart_ + static_cast<std::int64_t>(pendingLength_)) flushWrites();
    if (pendingLength_ == 0) writeStart_ = offset;
    if (!pending_) {
        // Room for a batch and the record that crosses its end.
        pendingCapacity_ = kBufferBytes + recordLength_;
        pending_ = std::make_unique_for_overwrite<std::uint8_t[]>(pendingCapacity_);
    }
    std::uint8_t* record = pending_.get() + pendingLength_;
    pendingLength_ += recordLength_;
    return {record, recordLength_};
}

void RecordFile::recordReserved() {
    if (pendingLength_ >= kBufferBytes) storeBatch();
}

// Stores the pending writes up to the last aligned offset they reach and
// keeps the rest for the next batch.
void RecordFile::storeBatch() {
    const std::int64_t end = writeStart_ + static_cast<std::int64_t>(pendingLength_);
    const std::int64_t boundary = end / kWriteAlignment * kWriteAlignment;
    if (boundary <= writeStart_) return flushWrites();
    const auto stored = static_cast<std::size_t>(boundary - writeStart_);
    const std::size_t rest = pendingLength_ - stored;
    pendingLength_ = stored;
    checkStored(storePending());
    std::memmove(pending_.get(), pending_.get() + stored, rest);
    pendingLength_ = rest;
    writeStart_ = boundary;
}

// Stores the pending writes and forgets them: nothing when all were stored,
// else the error that stopped them (none: the system wrote nothing) and the byte
// offset where they stopped. What could not be stored is dropped too, so
// that closing the file on the way out does not try again.
std::optional<RecordFile::StoreFailure> RecordFile::storePending() {
    std::size_t done = 0;
    std::optional<StoreFailure> failure;
    while (done < pendingLength_) {
        auto r = disk_->writeAt(handle_, pending_.get() + done, pendingLength_ - done,
                                writeStart_ + static_cast<std::int64_t>(done));
        if (r.error.cause == DiskCause::interrupted) continue;
        if (!r.ok() || r.value == 0) {
            failure = StoreFailure{r.error, writeStart_ + static_cast<std::int64_t>(done)};
            break;
        }
        done += r.value;
    }
    pendingLength_ = 0;
    return failure;
}

void RecordFile::flushWrites() { checkStored(storePending()); }

void RecordFile::checkStored(const std::optional<StoreFailure>& failure) {
    if (!failure) return;
    std::int64_t failedRecord = failure->offset / recordLength_ + 1;
    // A write that stores nothing and names no error has run out of room.
    if (!failure->error) {
        failRun(msg::diskFull, fileSite(unit_, DiskOp::write, failedRecord),
                systemFailure(name_, actionOf(DiskOp::write, failedRecord), kNoRoomText));
    }
    failDisk(DiskOp::write, failure->error, failedRecord);
}

void RecordFile::reserve(std::int64_t bytes) {
    if (readOnly_ || bytes <= 0) return;
    disk_->reserve(handle_, bytes);
}

void RecordFile::sync() {
    flushWrites();
    if (DiskError e = disk_->sync(handle_)) failDisk(DiskOp::sync, e);
}

void RecordFile::keepOwner(const Permissions& keep) {
    if (keep.owner == permissions_.owner && keep.group == permissions_.group) return;
    if (DiskError e = disk_->keepOwner(handle_, keep)) failDisk(DiskOp::owner, e);
    permissions_.owner = keep.owner;
    permissions_.group = keep.group;
}

void RecordFile::keepPermissions(const Permissions& keep) {
    if (DiskError e = disk_->keepPermissions(handle_, keep)) failDisk(DiskOp::permissions, e);
}

void RecordFile::close() {
    if (!isOpen()) return;
    flushWrites();
    DiskError e = disk_->close(handle_);
    detach();
    if (e) failDisk(DiskOp::close, e);
}

void RecordFile::detach() {
    handle_ = {};
    auto& files = openFiles();
    files.erase(std::remove(files.begin(), files.end(), this), files.end());
}

void RecordFile::closeQuietly() {
    if (!isOpen()) return;
    storePending();
    disk_->close(handle_);
    detach();
}

FileHandle createWorkFile(Disk& disk, const std::string& name) {
    auto r = retryInterrupted([&] { return disk.createWorkFile(name); });
    if (!r.ok()) failOnName(disk, DiskOp::create, r.error, name);
    return r.value;
}

bool isReadOnly(Disk& disk, const std::string& name) {
    auto r = disk.statusFollowing(name);
    if (r.error.cause == DiskCause::fileNotFound) return false;
    if (!r.ok()) failOnName(disk, DiskOp::status, r.error, name);
    return r.value.kind == FileStatus::file && r.value.readOnly;
}

void removeFile(Disk& disk, const std::string& name) {
    if (DiskError e = disk.remove(name)) failOnName(disk, DiskOp::remove, e, name);
}

void syncDirectory(Disk& disk) {
    // Repeating a sync is harmless.
    if (DiskError e = retryInterrupted([&] { return disk.syncDirectory("."); })) failOnName(disk, DiskOp::sync, e, ".");
}

void closeAll() {
    // Closing removes the file from the table.
    while (!openFiles().empty()) openFiles().front()->close();
}

void closeAllQuietly() {
    while (!openFiles().empty()) openFiles().front()->closeQuietly();
}

}  // namespace datconv
