#include "pass/record_file.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace datconv {
namespace {

// Batches of writes end on a multiple of this file offset (records do not:
// the rest of the last one waits for the next batch). Whole, aligned blocks
// let the page cache take large pages and never go back to a half-written
// one; unaligned batches cost the kernel a third more per byte.
constexpr std::int64_t kWriteAlignment = RecordFile::kBatchBytes;

// What the system says of a full disk (strerror(ENOSPC)), for a write that
// stores nothing without naming an error.
constexpr std::string_view kNoRoomText = "No space left on device";

}  // namespace

RecordFile::~RecordFile() { closeQuietly(); }

std::size_t RecordFile::bufferRecords() const { return std::max<std::size_t>(1, kBatchBytes / recordLength_); }

std::string RecordFile::actionOf(DiskOp op, std::int64_t recordNumber) const {
    std::string action(diskOpName(op).verb);
    if (op == DiskOp::read || op == DiskOp::write) action += " record " + std::to_string(recordNumber);
    return action;
}

Failure RecordFile::badRecordNumber(DiskOp op, std::int64_t recordNumber) const {
    return {msg::badRecordNumber,
            fileSite(unit_, op, recordNumber),
            {name_, "bad record number " + std::to_string(recordNumber)}};
}

Failure RecordFile::diskFailed(DiskOp op, const DiskError& error, std::int64_t recordNumber) const {
    return diskFailure(*disk_, unit_, op, error, name_, actionOf(op, recordNumber), recordNumber);
}

void RecordFile::start(Disk& disk, const std::string& name, std::uint16_t recordLength, FileUnit unit) {
    closeQuietly();
    disk_ = &disk;
    name_ = name;
    recordLength_ = recordLength;
    unit_ = unit;
    readOnly_ = created_ = storeEachRecord_ = lengthKnown_ = false;
    writeRefusal_ = {};
    readValid_ = false;
    // Buffers are sized by the record length and the file.
    readBuffer_.reset();
    pending_.reset();
    pendingLength_ = 0;
    zeroRecord_.reset();
}

std::optional<Failure> RecordFile::open(Disk& disk, const std::string& name, std::uint16_t recordLength, FileUnit unit,
                                        Follow follow) {
    start(disk, name, recordLength, unit);
    auto opened = retryInterrupted([&] { return disk.openRecordFile(name, follow); });
    if (!opened.ok()) {
        // The disk refuses anything but a regular file without a system code.
        if (opened.error.cause == DiskCause::accessDenied && opened.error.code == 0)
            return notARegularFile(unit_, name_);
        return diskFailed(DiskOp::open, opened.error);
    }
    handle_ = opened.value.handle;
    created_ = opened.value.created;
    readOnly_ = opened.value.readOnly;
    writeRefusal_ = opened.value.writeRefusal;
    // The open has looked at the file already.
    return takeStatus({opened.value.status, {}});
}

std::optional<Failure> RecordFile::adopt(Disk& disk, FileHandle handle, const std::string& name,
                                         std::uint16_t recordLength, FileUnit unit) {
    start(disk, name, recordLength, unit);
    handle_ = handle;
    return takeStatus(disk.status(handle_));
}

std::optional<Failure> RecordFile::takeStatus(const DiskResult<FileStatus>& st) {
    if (!st.ok()) return diskFailed(DiskOp::status, st.error);
    if (st.value.kind != FileStatus::file) return notARegularFile(unit_, name_);
    statusAtOpen_ = st.value;
    lengthKnown_ = true;
    return {};
}

Result<FileStatus> RecordFile::status() {
    if (auto failure = flushWrites()) return std::move(*failure);
    auto st = disk_->status(handle_);
    if (!st.ok()) return diskFailed(DiskOp::status, st.error);
    return st.value;
}

Result<std::int64_t> RecordFile::length() {
    // Nothing written since the open: its length still stands.
    if (lengthKnown_) return statusAtOpen_.size;
    if (auto failure = flushWrites()) return std::move(*failure);
    auto r = disk_->length(handle_);
    if (!r.ok()) return diskFailed(DiskOp::status, r.error);
    return r.value;
}

std::optional<Failure> RecordFile::fillWindow(std::int64_t offset, std::int16_t recordNumber) {
    if (!readBuffer_) {
        // Sized to the file as it was opened (a small file needs a small
        // window), at least one record; a file that grew since only costs
        // more refills.
        const std::size_t L = recordLength_;
        const auto wholeFile = static_cast<std::size_t>(std::max<std::int64_t>(statusAtOpen_.size, 1) + L - 1) / L * L;
        readCapacity_ = std::min(bufferRecords() * L, wholeFile);
        readBuffer_ = std::make_unique_for_overwrite<std::uint8_t[]>(readCapacity_);
    }
    std::size_t got = 0;
    readReachedEnd_ = false;
    while (got < readCapacity_) {
        auto r = retryInterrupted([&] {
            return disk_->readAt(handle_, readBuffer_.get() + got, readCapacity_ - got,
                                 offset + static_cast<std::int64_t>(got));
        });
        if (!r.ok()) {
            readValid_ = false;
            return diskFailed(DiskOp::read, r.error, recordNumber);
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
    return {};
}

Result<std::span<const std::uint8_t>> RecordFile::viewAnywhere(std::int16_t n) {
    if (n <= 0) return badRecordNumber(DiskOp::read, n);
    const std::int64_t offset = offsetOf(n);
    if (pendingLength_ > 0) {
        if (auto failure = flushWrites()) return std::move(*failure);
    }
    const std::int64_t L = recordLength_;
    auto windowEnd = [&] { return readStart_ + static_cast<std::int64_t>(readLength_); };
    bool inWindow = readValid_ && offset >= readStart_ && (offset + L <= windowEnd() || readReachedEnd_);
    if (!inWindow) {
        if (auto failure = fillWindow(offset, n)) return std::move(*failure);
    }
    const std::int64_t available = std::clamp<std::int64_t>(windowEnd() - offset, 0, L);
    const auto size = static_cast<std::size_t>(L);
    if (available == L) return std::span<const std::uint8_t>(readBuffer_.get() + (offset - readStart_), size);
    if (available == 0) {
        // Wholly beyond the end: any number of such records costs no call.
        if (!zeroRecord_) zeroRecord_ = std::make_unique<std::uint8_t[]>(size);
        return std::span<const std::uint8_t>(zeroRecord_.get(), size);
    }
    // The partial last record: its zeros go into the window, after the bytes
    // read (nothing there is ever taken for file contents). They fit: the
    // window starts on a record and holds whole records.
    std::uint8_t* record = readBuffer_.get() + (offset - readStart_);
    std::memset(record + available, 0, static_cast<std::size_t>(L - available));
    return std::span<const std::uint8_t>(record, size);
}

std::optional<Failure> RecordFile::read(std::int16_t n, std::span<std::uint8_t> buffer) {
    auto record = view(n);
    if (!record.ok()) return std::move(record.failure);
    std::memcpy(buffer.data(), record.value.data(), record.value.size());
    return {};
}

std::optional<Failure> RecordFile::write(std::int16_t n, std::span<const std::uint8_t> buffer) {
    return writeInPlace(
        n, [&](std::span<std::uint8_t> record) { std::memcpy(record.data(), buffer.data(), record.size()); });
}

Result<std::span<std::uint8_t>> RecordFile::reserveRecord(std::int16_t n) {
    if (n <= 0) return badRecordNumber(DiskOp::write, n);
    const std::int64_t offset = offsetOf(n);
    // Refused as the system would refuse it: a read-only file, or a
    // write-protected disk.
    if (readOnly_) return diskFailed(DiskOp::write, writeRefusal_, n);
    readValid_ = false;
    lengthKnown_ = false;
    if (pendingLength_ > 0 && offset != writeStart_ + static_cast<std::int64_t>(pendingLength_)) {
        if (auto failure = flushWrites()) return std::move(*failure);
    }
    if (pendingLength_ == 0) writeStart_ = offset;
    if (!pending_) {
        // Room for a batch and the record that crosses its end.
        pendingCapacity_ = kBatchBytes + recordLength_;
        pending_ = std::make_unique_for_overwrite<std::uint8_t[]>(pendingCapacity_);
    }
    std::uint8_t* record = pending_.get() + pendingLength_;
    pendingLength_ += recordLength_;
    return std::span<std::uint8_t>(record, recordLength_);
}

std::optional<Failure> RecordFile::recordReserved() {
    if (storeEachRecord_) return flushWrites();
    if (pendingLength_ >= kBatchBytes) return storeBatch();
    return {};
}

// Stores the pending writes up to the last aligned offset they reach and
// keeps the rest for the next batch.
std::optional<Failure> RecordFile::storeBatch() {
    const std::int64_t end = writeStart_ + static_cast<std::int64_t>(pendingLength_);
    const std::int64_t boundary = end / kWriteAlignment * kWriteAlignment;
    if (boundary <= writeStart_) return flushWrites();
    const auto stored = static_cast<std::size_t>(boundary - writeStart_);
    const std::size_t rest = pendingLength_ - stored;
    pendingLength_ = stored;
    // What could not be stored is dropped with the rest: nothing is written
    // after a failure.
    if (auto failure = checkStored(storePending())) return failure;
    std::memmove(pending_.get(), pending_.get() + stored, rest);
    pendingLength_ = rest;
    writeStart_ = boundary;
    return {};
}

// Stores the pending writes and forgets them: nothing when all were stored,
// else the error that stopped them (none: the system wrote nothing) and the byte
// offset where they stopped. What could not be stored is dropped too, so
// that closing the file on the way out does not try again.
std::optional<RecordFile::StoreFailure> RecordFile::storePending() {
    std::size_t done = 0;
    std::optional<StoreFailure> failure;
    while (done < pendingLength_) {
        auto r = retryInterrupted([&] {
            return disk_->writeAt(handle_, pending_.get() + done, pendingLength_ - done,
                                  writeStart_ + static_cast<std::int64_t>(done));
        });
        if (!r.ok() || r.value == 0) {
            failure = StoreFailure{r.error, writeStart_ + static_cast<std::int64_t>(done)};
            break;
        }
        done += r.value;
    }
    pendingLength_ = 0;
    return failure;
}

std::optional<Failure> RecordFile::flushWrites() { return checkStored(storePending()); }

std::optional<Failure> RecordFile::checkStored(const std::optional<StoreFailure>& failure) const {
    if (!failure) return {};
    std::int64_t failedRecord = failure->offset / recordLength_ + 1;
    // A write that stores nothing and names no error has run out of room.
    if (!failure->error) {
        return Failure{msg::diskFull, fileSite(unit_, DiskOp::write, failedRecord),
                       systemFailure(name_, actionOf(DiskOp::write, failedRecord), kNoRoomText)};
    }
    return diskFailed(DiskOp::write, failure->error, failedRecord);
}

std::optional<Failure> RecordFile::reserve(std::int64_t bytes) {
    if (readOnly_ || bytes <= 0) return {};
    const DiskError e = disk_->reserve(handle_, bytes);
    if (e.cause == DiskCause::diskFull) return diskFailed(DiskOp::write, e, 1);
    // A call per record is dear (twice the time of a local run, several
    // times that of a network share's), but only file systems that cannot
    // reserve pay it, and their screen shows no record that did not reach
    // the disk.
    storeEachRecord_ = static_cast<bool>(e);
    return {};
}

std::optional<Failure> RecordFile::sync() {
    if (auto failure = flushWrites()) return failure;
    if (DiskError e = disk_->sync(handle_)) return diskFailed(DiskOp::sync, e);
    return {};
}

std::optional<Failure> RecordFile::keepOwner(const Permissions& keep) {
    Permissions& mine = statusAtOpen_.permissions;
    if (keep.owner == mine.owner && keep.group == mine.group) return {};
    if (DiskError e = disk_->keepOwner(handle_, keep)) return diskFailed(DiskOp::owner, e);
    mine.owner = keep.owner;
    mine.group = keep.group;
    return {};
}

std::optional<Failure> RecordFile::keepPermissions(const Permissions& keep) {
    if (DiskError e = disk_->keepPermissions(handle_, keep)) return diskFailed(DiskOp::permissions, e);
    return {};
}

std::optional<Failure> RecordFile::close() {
    if (!isOpen()) return {};
    std::optional<Failure> failure = flushWrites();
    DiskError e = disk_->close(handle_);
    handle_ = {};
    if (failure) return failure;
    // The handle is gone even when close was interrupted (Linux frees the
    // descriptor first): there is nothing to repeat and nothing lost.
    if (e && e.cause != DiskCause::interrupted) return diskFailed(DiskOp::close, e);
    return {};
}

void RecordFile::closeQuietly() {
    if (!isOpen()) return;
    (void)storePending();
    (void)disk_->close(handle_);
    handle_ = {};
}

Result<FileHandle> createWorkFile(Disk& disk, const std::string& name) {
    auto r = retryInterrupted([&] { return disk.createWorkFile(name); });
    if (!r.ok()) return nameFailure(disk, DiskOp::create, r.error, name);
    return r.value;
}

std::optional<Failure> removeFile(Disk& disk, const std::string& name) {
    if (DiskError e = disk.remove(name)) return nameFailure(disk, DiskOp::remove, e, name);
    return {};
}

std::optional<Failure> syncDirectory(Disk& disk) {
    // Repeating a sync is harmless.
    if (DiskError e = retryInterrupted([&] { return disk.syncDirectory("."); }))
        return nameFailure(disk, DiskOp::sync, e, ".");
    return {};
}

}  // namespace datconv
