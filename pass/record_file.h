// Random-access files of fixed-length records numbered from 1, and the file
// operations around them. Every failure is returned to the caller, ready to
// be reported (failure.h); after one, the file may only be closed.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "pass/failure.h"
#include "platform/disk.h"

namespace datconv {

class RecordFile {
public:
    RecordFile() = default;
    ~RecordFile();  // closes quietly if still open (see closeQuietly)
    RecordFile(const RecordFile&) = delete;
    RecordFile& operator=(const RecordFile&) = delete;

    // Opens name on disk for reading and writing; a missing file is created
    // empty. A read-only file (FileStatus::readOnly) opens for reading, and a
    // write to it fails. With Follow::noLinks a symbolic link is never
    // followed, the open fails instead. unit names the file in failure
    // reports. A file still open is closed quietly first.
    [[nodiscard]] std::optional<Failure> open(Disk& disk, const std::string& name, std::uint16_t recordLength,
                                              FileUnit unit, Follow follow = Follow::links);
    // The same for a file already open for reading and writing (the work
    // file as createWorkFile made it).
    [[nodiscard]] std::optional<Failure> adopt(Disk& disk, FileHandle handle, const std::string& name,
                                               std::uint16_t recordLength, FileUnit unit);

    // The current length in bytes (pending writes included). Until the first
    // write it is the length the open found, not asked for again.
    Result<std::int64_t> length();

    // Fills buffer (recordLength bytes) with record n. The part of the record
    // beyond the end of the file reads as zero bytes; the file is unchanged.
    [[nodiscard]] std::optional<Failure> read(std::int16_t n, std::span<std::uint8_t> buffer);
    // Record n as read does, without the copy: the bytes stay valid until the
    // next call on this file. Inline for the usual case, a record wholly in
    // the window with no write waiting: on a long run it is every record.
    Result<std::span<const std::uint8_t>> view(std::int16_t n) {
        const std::int64_t offset = offsetOf(n);
        if (n > 0 && readValid_ && pendingLength_ == 0 && offset >= readStart_ &&
            offset + recordLength_ <= readStart_ + static_cast<std::int64_t>(readLength_))
            return std::span<const std::uint8_t>(readBuffer_.get() + (offset - readStart_), recordLength_);
        return viewAnywhere(n);
    }

    // Stores buffer (recordLength bytes) as record n; the file grows as needed.
    // Writes may be held back; close, sync and length make them reach the file.
    [[nodiscard]] std::optional<Failure> write(std::int16_t n, std::span<const std::uint8_t> buffer);
    // The same, with the record built in place: build(record) must set all
    // recordLength bytes of the span it is given, which lies in the buffer of
    // held-back writes, so the record is never copied.
    template <class Build>
    [[nodiscard]] std::optional<Failure> writeInPlace(std::int16_t n, Build&& build) {
        // The usual case inline: the record after the held-back ones, with
        // room for it and no batch to store after it.
        const std::int64_t offset = offsetOf(n);
        if (n > 0 && pendingLength_ > 0 && !storeEachRecord_ &&
            offset == writeStart_ + static_cast<std::int64_t>(pendingLength_) &&
            pendingLength_ + recordLength_ < kBatchBytes) {
            build(std::span<std::uint8_t>(pending_.get() + pendingLength_, recordLength_));
            pendingLength_ += recordLength_;
            return {};
        }
        auto record = reserveRecord(n);
        if (!record.ok()) return std::move(record.failure);
        build(record.value);
        return recordReserved();
    }

    // Room on the disk for the file to grow to bytes, taken at once rather
    // than a little with every write (cheaper, and the file lies in one
    // piece); the length does not change. A disk that has not the room is
    // full: "Disk full" for record 1, before anything is written. Any other
    // refusal (a file system that cannot reserve) ends nothing, but from
    // then on each record is stored as it is written, so that a disk that
    // fills all the same is found at the record that did not fit, not a
    // batch later.
    [[nodiscard]] std::optional<Failure> reserve(std::int64_t bytes);
    // Makes everything written so far durable (fsync).
    [[nodiscard]] std::optional<Failure> sync();
    // Gives the file the owner and group of keep; nothing is asked of the
    // system when it had them already at open.
    [[nodiscard]] std::optional<Failure> keepOwner(const Permissions& keep);
    [[nodiscard]] std::optional<Failure> keepPermissions(const Permissions& keep);
    // Stores the pending writes and closes. The handle is gone afterwards
    // whatever is returned; an interrupted close has closed it too.
    [[nodiscard]] std::optional<Failure> close();
    // Closes without reporting: pending writes go out as far as they can.
    void closeQuietly();

    bool isOpen() const { return handle_.valid(); }
    bool readOnly() const { return readOnly_; }
    bool created() const { return created_; }  // by this open
    const Permissions& permissions() const { return statusAtOpen_.permissions; }
    FileIdentity identity() const { return statusAtOpen_.identity; }  // of the file opened, kept after close
    // The file as it was opened, kept after close: what tells whether
    // another program changed it since.
    const FileStatus& statusAtOpen() const { return statusAtOpen_; }
    // The file as it is now, asked through the handle (pending writes are
    // stored first).
    Result<FileStatus> status();
    const std::string& name() const { return name_; }

    // Enough records per system call that the syscall count stops mattering,
    // and few enough that the three buffers stay in the cache and cost little
    // memory: the pages three larger buffers touch cost more than the calls
    // they save (1,000 records: 1.6 of the floor with 256 KiB, 1.2 with 64 KiB;
    // peak memory 2.6 against 1.9 MiB). Writes are stored in batches of at
    // least this, reads fill windows of at most this.
    static constexpr std::size_t kBatchBytes = 64 * 1024;

private:
    void start(Disk& disk, const std::string& name, std::uint16_t recordLength, FileUnit unit);
    std::optional<Failure> takeStatus(const DiskResult<FileStatus>& st);
    Failure badRecordNumber(DiskOp op, std::int64_t recordNumber) const;
    Failure diskFailed(DiskOp op, const DiskError& error, std::int64_t recordNumber = 0) const;
    std::string actionOf(DiskOp op, std::int64_t recordNumber) const;
    std::int64_t offsetOf(std::int16_t n) const { return static_cast<std::int64_t>(n - 1) * recordLength_; }
    std::optional<Failure> fillWindow(std::int64_t offset, std::int16_t recordNumber);
    Result<std::span<const std::uint8_t>> viewAnywhere(std::int16_t n);
    std::optional<Failure> flushWrites();
    struct StoreFailure {
        DiskError error;  // none when the system wrote nothing
        std::int64_t offset;  // first byte not stored
    };
    std::optional<StoreFailure> storePending();
    Result<std::span<std::uint8_t>> reserveRecord(std::int16_t n);
    std::optional<Failure> recordReserved();
    std::optional<Failure> storeBatch();
    std::optional<Failure> checkStored(const std::optional<StoreFailure>& failure) const;
    std::size_t bufferRecords() const;

    Disk* disk_ = nullptr;
    FileHandle handle_;
    std::string name_;
    std::uint16_t recordLength_ = 0;
    FileUnit unit_ = FileUnit::name;
    bool readOnly_ = false;
    DiskError writeRefusal_;  // why writes are refused
    bool created_ = false;
    FileStatus statusAtOpen_;
    bool storeEachRecord_ = false;  // no room could be reserved
    bool lengthKnown_ = false;  // statusAtOpen_.size is still the length: nothing written since

    // Read-ahead window: bytes [readStart_, readStart_ + readLength_) held
    // in a buffer of readCapacity_ bytes, made when first needed and left
    // uninitialised: only what was read is ever looked at.
    std::unique_ptr<std::uint8_t[]> readBuffer_;
    std::size_t readCapacity_ = 0;
    std::size_t readLength_ = 0;
    std::int64_t readStart_ = 0;
    bool readValid_ = false;
    bool readReachedEnd_ = false;
    // What view gives for a record wholly beyond the end: recordLength zero
    // bytes, made when first needed.
    std::unique_ptr<std::uint8_t[]> zeroRecord_;
    // Contiguous writes not yet stored: pendingLength_ bytes from byte
    // writeStart_, in a buffer made at the first write.
    std::unique_ptr<std::uint8_t[]> pending_;
    std::size_t pendingCapacity_ = 0;
    std::size_t pendingLength_ = 0;
    std::int64_t writeStart_ = 0;
};

// The run's work file, new and empty (see Disk::createWorkFile), open for
// reading and writing.
Result<FileHandle> createWorkFile(Disk& disk, const std::string& name);

// Deletes a file; a read-only one is refused.
[[nodiscard]] std::optional<Failure> removeFile(Disk& disk, const std::string& name);

// Makes the current directory's entries durable.
[[nodiscard]] std::optional<Failure> syncDirectory(Disk& disk);

}  // namespace datconv
