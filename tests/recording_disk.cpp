#include "tests/recording_disk.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "tests/test_support.h"

namespace datconv::test {

namespace {

// One event: a header line of numbers, then its strings back to back.
std::string encode(const disk::Event& e) {
    std::ostringstream s;
    s << static_cast<int>(e.kind) << ' ' << e.file << ' ' << e.offset << ' ' << e.name.size() << ' ' << e.newName.size()
      << ' ' << e.bytes.size() << '\n'
      << e.name << e.newName << e.bytes;
    return s.str();
}

}  // namespace

RecordingDisk::RecordingDisk(Disk& inner, const std::string& logPath, const std::string& dir) : ForwardingDisk(inner) {
    // The log itself is written beside the seam, never through it.
    log_ = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (log_ < 0) throw std::runtime_error("cannot open " + logPath);
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        if (!entry.is_regular_file()) continue;
        std::string name = entry.path().filename().string();
        names_[name] = nextId_;
        record(disk::Event::presentFile(name, nextId_++, readFile(entry.path().string())));
    }
}

RecordingDisk::~RecordingDisk() { ::close(log_); }

void RecordingDisk::record(const disk::Event& event) {
    const std::string bytes = encode(event);
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t r = ::write(log_, bytes.data() + done, bytes.size() - done);
        if (r <= 0) throw std::runtime_error("cannot write the log");
        done += static_cast<std::size_t>(r);
    }
}

disk::FileId RecordingDisk::fileNamed(const std::string& path) {
    auto it = names_.find(path);
    if (it != names_.end()) return it->second;
    names_[path] = nextId_;
    record(disk::Event::presentFile(path, nextId_, readFile(path)));
    return nextId_++;
}

void RecordingDisk::unlinked(const std::string& path, disk::FileId file) {
    record(disk::Event::unlinkFile(path, file));
    names_.erase(path);
}

DiskResult<FileHandle> RecordingDisk::createWorkFile(const std::string& name) {
    // The old file of that name is deleted first, then a new one made.
    // (exists() asks the system, not the seam: a call through the seam would
    // shift the count of a fault injected below.)
    const disk::FileId old = exists(name) ? fileNamed(name) : 0;
    auto r = inner_.createWorkFile(name);
    if (old && !exists(name)) unlinked(name, old);
    if (!r.ok()) return r;
    const disk::FileId file = nextId_++;
    names_[name] = file;
    record(disk::Event::createFile(name, file));
    open_[r.value.value] = file;
    return r;
}

DiskResult<OpenedFile> RecordingDisk::openRecordFile(const std::string& name, Follow follow) {
    auto r = inner_.openRecordFile(name, follow);
    if (!r.ok()) return r;
    disk::FileId file = 0;
    if (r.value.created) {
        file = nextId_++;
        names_[name] = file;
        record(disk::Event::createFile(name, file));
    } else {
        file = fileNamed(name);
    }
    open_[r.value.handle.value] = file;
    return r;
}

DiskResult<std::size_t> RecordingDisk::writeAt(FileHandle file, const void* buffer, std::size_t count,
                                               std::int64_t offset) {
    auto r = inner_.writeAt(file, buffer, count, offset);
    auto it = open_.find(file.value);
    if (r.ok() && r.value > 0 && it != open_.end())
        record(disk::Event::writeFile(it->second, offset, std::string(static_cast<const char*>(buffer), r.value)));
    return r;
}

DiskError RecordingDisk::sync(FileHandle file) {
    DiskError e = inner_.sync(file);
    auto it = open_.find(file.value);
    // A sync that failed promises nothing.
    if (!e && it != open_.end()) record(disk::Event::syncFile(it->second));
    return e;
}

DiskError RecordingDisk::syncDirectory(const std::string& directory) {
    DiskError e = inner_.syncDirectory(directory);
    if (!e) record(disk::Event::syncDirectory(directory));
    return e;
}

DiskError RecordingDisk::close(FileHandle file) {
    open_.erase(file.value);
    return inner_.close(file);
}

DiskError RecordingDisk::remove(const std::string& name) {
    const disk::FileId file = exists(name) ? fileNamed(name) : 0;
    DiskError e = inner_.remove(name);
    if (!e) unlinked(name, file);
    return e;
}

DiskError RecordingDisk::replace(const std::string& from, const std::string& to) {
    const disk::FileId file = exists(from) ? fileNamed(from) : 0;
    DiskError e = inner_.replace(from, to);
    if (!e) {
        record(disk::Event::renameFile(from, to, file));
        names_.erase(from);
        names_[to] = file;
    }
    return e;
}

std::vector<disk::Event> readLog(const std::string& logPath) {
    std::ifstream in(logPath, std::ios::binary);
    std::vector<disk::Event> log;
    int kind = 0;
    disk::Event e;
    std::size_t nameSize = 0, newNameSize = 0, bytesSize = 0;
    while (in >> kind >> e.file >> e.offset >> nameSize >> newNameSize >> bytesSize) {
        in.get();  // the line's end
        auto take = [&](std::size_t n) {
            std::string s(n, '\0');
            in.read(s.data(), static_cast<std::streamsize>(n));
            return s;
        };
        e.kind = static_cast<disk::Event::Kind>(kind);
        e.name = take(nameSize);
        e.newName = take(newNameSize);
        e.bytes = take(bytesSize);
        if (!in) throw std::runtime_error("truncated log " + logPath);
        log.push_back(e);
    }
    return log;
}

}  // namespace datconv::test
