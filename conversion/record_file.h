// Random-access files of fixed-length records numbered from 1, and the file
// operations around them. Every failure ends the program through failRun;
// none of these functions returns with an error.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "conversion/failure_messages.h"

namespace datconv {

enum class Follow { links, noLinks };

// Which file a name led to when it was opened.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
};

class RecordFile {
public:
    RecordFile() = default;
    ~RecordFile();  // closes quietly if still open
    RecordFile(const RecordFile&) = delete;
    RecordFile& operator=(const RecordFile&) = delete;

    // Opens name for reading and writing; a missing file is created empty. A
    // file with no write permission bit at all is read-only: it opens for
    // reading, and a write to it fails. With Follow::noLinks a symbolic link
    // is never followed, the open fails instead.
    void open(const std::string& name, std::uint16_t recordLength, Follow follow = Follow::links);

    // The current length in bytes (pending writes included).
    std::int64_t length();

    // Fills buffer (recordLength bytes) with record n. The part of the record
    // beyond the end of the file reads as zero bytes; the file is unchanged.
    void read(std::int16_t n, std::span<std::uint8_t> buffer);
    // Record n as read does, without the copy: the bytes stay valid until the
    // next call on this file.
    std::span<const std::uint8_t> view(std::int16_t n);

    // Stores buffer (recordLength bytes) as record n; the file grows as needed.
    // Writes may be held back; close, sync and length make them reach the file.
    void write(std::int16_t n, std::span<const std::uint8_t> buffer);
    // The same, with the record built in place: build(record) must set all
    // recordLength bytes of the span it is given, which lies in the buffer of
    // held-back writes, so the record is never copied.
    template <class Build>
    void writeInPlace(std::int16_t n, Build&& build) {
        build(reserveRecord(n));
        recordReserved();
    }

    // Room on the disk for the file to grow to bytes, taken at once rather
    // than a little with every write (cheaper, and the file lies in one
    // piece). Only a hint: the length does not change, and a failure is
    // ignored, since a write that finds no room reports it anyway.
    void reserve(std::int64_t bytes);
    // Makes everything written so far durable (fsync).
    void sync();
    void setPermissions(mode_t mode);
    // Gives the file this owner and group; nothing is asked of the system
    // when it has them already.
    void setOwner(uid_t owner, gid_t group);
    void close();
    // Closes without reporting: pending writes go out as far as they can.
    void closeQuietly();

    bool isOpen() const { return fd_ >= 0; }
    bool readOnly() const { return readOnly_; }
    bool created() const { return created_; }  // by this open
    mode_t permissions() const { return permissions_; }  // at open
    uid_t owner() const { return owner_; }
    gid_t group() const { return group_; }
    FileIdentity identity() const { return identity_; }  // of the file opened, kept after close
    const std::string& name() const { return name_; }
    int unit() const { return unit_; }  // 1 for the first file opened, ...

private:
    [[noreturn]] void fail(FileOp op, std::string_view message, std::int64_t recordNumber = 0);
    [[noreturn]] void failErrno(FileOp op, int negErr, std::int64_t recordNumber = 0);
    std::string actionOf(FileOp op, std::int64_t recordNumber) const;
    std::int64_t offsetOf(std::int16_t n, FileOp op);
    void fillWindow(std::int64_t offset, std::int16_t recordNumber);
    void flushWrites();
    struct StoreFailure {
        int err;              // 0 when the system wrote nothing
        std::int64_t offset;  // first byte not stored
    };
    std::optional<StoreFailure> storePending();
    std::span<std::uint8_t> reserveRecord(std::int16_t n);
    void recordReserved();
    void storeBatch();
    void checkStored(const std::optional<StoreFailure>& failure);
    void detach();
    std::size_t bufferRecords() const;

    int fd_ = -1;
    std::string name_;
    std::uint16_t recordLength_ = 0;
    int unit_ = 0;
    bool readOnly_ = false;
    int readOnlyErr_ = 0;  // why writes are refused: EACCES or EROFS
    bool created_ = false;
    mode_t permissions_ = 0;
    uid_t owner_ = 0;
    gid_t group_ = 0;
    FileIdentity identity_;
    std::int64_t lengthAtOpen_ = 0;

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

// Replaces name with a new, empty regular file (owner read/write only). An
// existing file or symbolic link of that name is removed first, never
// followed.
void createEmpty(const std::string& name);

// Deletes a file; a read-only one (a link's target read-only) is refused.
void removeFile(const std::string& name);

// Gives a file a new name. An existing newName is a failure unless
// replaceExisting, when it is replaced in one atomic step. With onlyFile,
// nothing is renamed and false returned when oldName is no longer that file.
bool renameFile(const std::string& oldName, const std::string& newName, bool replaceExisting = false,
                const FileIdentity* onlyFile = nullptr);

// True when name exists and has no write permission bit at all (through a
// link). A failing status call other than a missing name ends the run.
bool isReadOnly(const std::string& name);


// Makes the current directory's entries durable (fsync of ".").
void syncDirectory();

// Closes every open record file.
void closeAll();
void closeAllQuietly();

}  // namespace datconv
