#include "conversion/record_file.h"

#include <algorithm>
#include <cerrno>
#include <string>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

#include "conversion/fail_run.h"
#include "conversion/file_system.h"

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

std::vector<RecordFile*>& openFiles() {
    static std::vector<RecordFile*> files;
    return files;
}

int lowestFreeUnit() {
    int unit = 1;
    for (;;) {
        auto& files = openFiles();
        if (std::none_of(files.begin(), files.end(), [&](RecordFile* f) { return f->unit() == unit; })) return unit;
        ++unit;
    }
}

const char* verbOf(FileOp op) {
    switch (op) {
    case FileOp::create: return "cannot create";
    case FileOp::open: return "cannot open";
    case FileOp::read: return "cannot read";
    case FileOp::write: return "cannot write";
    case FileOp::sync: return "cannot sync";
    case FileOp::close: return "cannot close";
    case FileOp::remove: return "cannot delete";
    case FileOp::rename: return "cannot rename";
    case FileOp::chmod: return "cannot set permissions";
    case FileOp::stat: return "cannot get status";
    case FileOp::lock: return "cannot lock";
    case FileOp::list: return "cannot list";
    case FileOp::chown: return "cannot set owner";
    }
    return "cannot use";
}

// An operation on a name (unit 0) failing with negErr.
[[noreturn]] void failFileOp(FileOp op, int negErr, const std::string& name, std::string_view action = {}) {
    failRun(failureMessage(op, -negErr), fileSite(0, op),
            systemFailure(name, action.empty() ? std::string_view(verbOf(op)) : action, -negErr));
}

bool readOnlyMode(mode_t mode) { return (mode & 0222) == 0; }

// Opening can be interrupted (a network file system, a signal without
// SA_RESTART); nothing was done, so it is simply asked again.
int openFile(const std::string& name, int flags, mode_t mode) {
    int fd;
    while ((fd = fileSystem().open(name, flags, mode)) == -EINTR) {
    }
    return fd;
}

}  // namespace

RecordFile::~RecordFile() { closeQuietly(); }

std::size_t RecordFile::bufferRecords() const { return std::max<std::size_t>(1, kBufferBytes / recordLength_); }

std::string RecordFile::actionOf(FileOp op, std::int64_t recordNumber) const {
    std::string action = verbOf(op);
    if (op == FileOp::read || op == FileOp::write) action += " record " + std::to_string(recordNumber);
    return action;
}

void RecordFile::fail(FileOp op, std::string_view message, std::int64_t recordNumber) {
    std::string text = message == msg::badRecordNumber ? "bad record number " + std::to_string(recordNumber)
                                                       : actionOf(op, recordNumber);
    failRun(message, fileSite(unit_, op, recordNumber), {name_, text});
}

void RecordFile::failErrno(FileOp op, int negErr, std::int64_t recordNumber) {
    failRun(failureMessage(op, -negErr), fileSite(unit_, op, recordNumber),
            systemFailure(name_, actionOf(op, recordNumber), -negErr));
}

void RecordFile::open(const std::string& name, std::uint16_t recordLength, Follow follow) {
    if (isOpen()) close();
    FileSystem& fs = fileSystem();
    name_ = name;
    recordLength_ = recordLength;
    readOnly_ = created_ = false;
    readOnlyErr_ = 0;
    readValid_ = false;
    // Buffers are sized by the record length and the file.
    readBuffer_.reset();
    pending_.reset();
    pendingLength_ = 0;
    zeroRecord_.reset();
    unit_ = lowestFreeUnit();
    const int noFollow = follow == Follow::noLinks ? O_NOFOLLOW : 0;

    int fd = openFile(name, O_RDWR | noFollow, 0);
    if (fd == -ENOENT) {
        // O_EXCL never creates through a dangling symbolic link.
        fd = openFile(name, O_RDWR | O_CREAT | O_EXCL | noFollow, 0666);
        if (fd == -EEXIST) failErrno(FileOp::open, -ENOENT);
        created_ = fd >= 0;
    } else if (fd == -EACCES || fd == -EROFS) {
        readOnly_ = true;
        readOnlyErr_ = -fd;
        fd = openFile(name, O_RDONLY | noFollow, 0);
    }
    if (fd < 0) failErrno(FileOp::open, fd);
    fd_ = fd;
    openFiles().push_back(this);

    struct stat st {};
    if (int r = fs.fstat(fd_, st); r < 0) failErrno(FileOp::stat, r);
    if (!S_ISREG(st.st_mode)) {
        failRun(msg::accessError, fileSite(unit_, FileOp::open), {name_, "cannot open: not a regular file"});
    }
    if (readOnlyMode(st.st_mode) && !readOnly_) {
        readOnly_ = true;
        readOnlyErr_ = EACCES;
    }
    permissions_ = st.st_mode & 07777;
    owner_ = st.st_uid;
    group_ = st.st_gid;
    identity_ = {st.st_dev, st.st_ino};
    lengthAtOpen_ = st.st_size;
}

std::int64_t RecordFile::length() {
    flushWrites();
    struct stat st {};
    if (int r = fileSystem().fstat(fd_, st); r < 0) failErrno(FileOp::stat, r);
    return st.st_size;
}

std::int64_t RecordFile::offsetOf(std::int16_t n, FileOp op) {
    if (n <= 0) fail(op, msg::badRecordNumber, n);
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
        long r = fileSystem().pread(fd_, readBuffer_.get() + got, readCapacity_ - got,
                                    static_cast<off_t>(offset + static_cast<std::int64_t>(got)));
        if (r == -EINTR) continue;
        if (r < 0) {
            readValid_ = false;
            failErrno(FileOp::read, static_cast<int>(r), recordNumber);
        }
        if (r == 0) {
            readReachedEnd_ = true;
            break;
        }
        got += static_cast<std::size_t>(r);  // a short read is not the end
    }
    readLength_ = got;
    readStart_ = offset;
    readValid_ = true;
}

std::span<const std::uint8_t> RecordFile::view(std::int16_t n) {
    const std::int64_t offset = offsetOf(n, FileOp::read);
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
    const std::int64_t offset = offsetOf(n, FileOp::write);
    // Refused as the system would refuse it: a read-only file, or a
    // write-protected disk.
    if (readOnly_) failErrno(FileOp::write, -readOnlyErr_, n);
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
// else the errno that stopped them (0: the system wrote nothing) and the byte
// offset where they stopped. What could not be stored is dropped too, so
// that closing the file on the way out does not try again.
std::optional<RecordFile::StoreFailure> RecordFile::storePending() {
    std::size_t done = 0;
    std::optional<StoreFailure> failure;
    while (done < pendingLength_) {
        long r = fileSystem().pwrite(fd_, pending_.get() + done, pendingLength_ - done,
                                     static_cast<off_t>(writeStart_ + static_cast<std::int64_t>(done)));
        if (r == -EINTR) continue;
        if (r <= 0) {
            failure = StoreFailure{static_cast<int>(-r), writeStart_ + static_cast<std::int64_t>(done)};
            break;
        }
        done += static_cast<std::size_t>(r);
    }
    pendingLength_ = 0;
    return failure;
}

void RecordFile::flushWrites() { checkStored(storePending()); }

void RecordFile::checkStored(const std::optional<StoreFailure>& failure) {
    if (!failure) return;
    std::int64_t failedRecord = failure->offset / recordLength_ + 1;
    // A write that stores nothing and names no error has run out of room.
    if (failure->err == 0) {
        failRun(msg::diskFull, fileSite(unit_, FileOp::write, failedRecord),
                systemFailure(name_, actionOf(FileOp::write, failedRecord), ENOSPC));
    }
    failErrno(FileOp::write, -failure->err, failedRecord);
}

void RecordFile::reserve(std::int64_t bytes) {
    if (readOnly_ || bytes <= 0) return;
    fileSystem().reserve(fd_, static_cast<off_t>(bytes));
}

void RecordFile::sync() {
    flushWrites();
    if (int r = fileSystem().fsync(fd_); r < 0) failErrno(FileOp::sync, r);
}

void RecordFile::setPermissions(mode_t mode) {
    if (int r = fileSystem().fchmod(fd_, mode); r < 0) failErrno(FileOp::chmod, r);
}

void RecordFile::setOwner(uid_t owner, gid_t group) {
    if (owner == owner_ && group == group_) return;
    // Only what differs is changed: an ordinary user may give a file of
    // their own to one of their groups, but not to another owner.
    uid_t newOwner = owner == owner_ ? static_cast<uid_t>(-1) : owner;
    gid_t newGroup = group == group_ ? static_cast<gid_t>(-1) : group;
    if (int r = fileSystem().fchown(fd_, newOwner, newGroup); r < 0) failErrno(FileOp::chown, r);
    owner_ = owner;
    group_ = group;
}

void RecordFile::close() {
    if (!isOpen()) return;
    flushWrites();
    int r = fileSystem().close(fd_);
    detach();
    if (r < 0) failErrno(FileOp::close, r);
}

void RecordFile::detach() {
    fd_ = -1;
    auto& files = openFiles();
    files.erase(std::remove(files.begin(), files.end(), this), files.end());
}

void RecordFile::closeQuietly() {
    if (!isOpen()) return;
    storePending();
    fileSystem().close(fd_);
    detach();
}

void createEmpty(const std::string& name) {
    FileSystem& fs = fileSystem();
    struct stat st {};
    int r = fs.lstat(name, st);
    if (r == 0) {
        if (int u = fs.unlink(name); u < 0) failFileOp(FileOp::create, u, name);
    } else if (r != -ENOENT) {
        failFileOp(FileOp::stat, r, name);
    }
    int fd = openFile(name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
    if (fd < 0) failFileOp(FileOp::create, fd, name);
    if (int c = fs.close(fd); c < 0) failFileOp(FileOp::close, c, name);
}

bool isReadOnly(const std::string& name) {
    struct stat st {};
    int r = fileSystem().stat(name, st);
    if (r == -ENOENT) return false;
    if (r < 0) failFileOp(FileOp::stat, r, name);
    return S_ISREG(st.st_mode) && readOnlyMode(st.st_mode);
}

void removeFile(const std::string& name) {
    if (isReadOnly(name)) failFileOp(FileOp::remove, -EACCES, name);
    if (int r = fileSystem().unlink(name); r < 0) failFileOp(FileOp::remove, r, name);
}

bool renameFile(const std::string& oldName, const std::string& newName, bool replaceExisting,
                const FileIdentity* onlyFile) {
    FileSystem& fs = fileSystem();
    const std::string action = "cannot rename to " + newName;
    struct stat st {};
    if (int r = fs.lstat(oldName, st); r == -ENOENT) {
        failFileOp(FileOp::rename, r, oldName, action);
    } else if (r < 0) {
        failFileOp(FileOp::stat, r, oldName);
    }
    if (onlyFile && !(S_ISREG(st.st_mode) && st.st_dev == onlyFile->device && st.st_ino == onlyFile->inode))
        return false;
    if (!replaceExisting) {
        int r = fs.lstat(newName, st);
        if (r == 0) failFileOp(FileOp::rename, -EEXIST, oldName, action);
        if (r != -ENOENT) failFileOp(FileOp::stat, r, newName);
    }
    int r = fs.rename(oldName, newName);
    // The old name was there a moment ago, so a missing name now is the new
    // name's directory.
    if (r == -ENOENT || r == -ENOTDIR) {
        failRun(msg::pathNotFound, fileSite(0, FileOp::rename), systemFailure(oldName, action, -r));
    }
    if (r < 0) failFileOp(FileOp::rename, r, oldName, action);
    return true;
}

void syncDirectory() {
    FileSystem& fs = fileSystem();
    int fd = openFile(".", O_RDONLY | O_DIRECTORY, 0);
    // A directory we may enter but not read cannot be opened to be synced;
    // its entries get to disk with the file system's next commit.
    if (fd == -EACCES) return;
    if (fd < 0) failFileOp(FileOp::sync, fd, ".");
    int r = fs.fsync(fd);
    fs.close(fd);
    // Some file systems cannot sync a directory; their entries are as durable
    // as they get.
    if (r < 0 && r != -EINVAL) failFileOp(FileOp::sync, r, ".");
}

void closeAll() {
    // Closing removes the file from the table.
    while (!openFiles().empty()) openFiles().front()->close();
}

void closeAllQuietly() {
    while (!openFiles().empty()) openFiles().front()->closeQuietly();
}

}  // namespace datconv
