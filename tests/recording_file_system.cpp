#include "tests/recording_file_system.h"

#include <fcntl.h>
#include <sys/stat.h>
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
    s << static_cast<int>(e.kind) << ' ' << e.file << ' ' << e.offset << ' ' << e.name.size() << ' '
      << e.newName.size() << ' ' << e.bytes.size() << '\n'
      << e.name << e.newName << e.bytes;
    return s.str();
}

// Asked of the system directly: a call through the seam would shift the
// count of a fault injected below.
bool existsNow(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

RecordingFileSystem::RecordingFileSystem(FileSystem& inner, const std::string& logPath, const std::string& dir)
    : inner_(inner) {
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

RecordingFileSystem::~RecordingFileSystem() { ::close(log_); }

void RecordingFileSystem::record(const disk::Event& event) {
    const std::string bytes = encode(event);
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t r = ::write(log_, bytes.data() + done, bytes.size() - done);
        if (r <= 0) throw std::runtime_error("cannot write the log");
        done += static_cast<std::size_t>(r);
    }
}

disk::FileId RecordingFileSystem::fileNamed(const std::string& path) {
    auto it = names_.find(path);
    if (it != names_.end()) return it->second;
    names_[path] = nextId_;
    record(disk::Event::presentFile(path, nextId_, readFile(path)));
    return nextId_++;
}

int RecordingFileSystem::open(const std::string& path, int flags, mode_t mode) {
    const bool existed = existsNow(path);
    int fd = inner_.open(path, flags, mode);
    if (fd < 0) return fd;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        open_[fd] = {0, true, path};
        return fd;
    }
    disk::FileId file = 0;
    if ((flags & O_CREAT) && ((flags & O_EXCL) || !existed)) {
        file = nextId_++;
        names_[path] = file;
        record(disk::Event::createFile(path, file));
    } else {
        file = fileNamed(path);
        if (flags & O_TRUNC) record(disk::Event::truncateFile(file, 0));
    }
    open_[fd] = {file, false, path};
    return fd;
}

long RecordingFileSystem::pread(int fd, void* buffer, std::size_t count, off_t offset) {
    return inner_.pread(fd, buffer, count, offset);
}

long RecordingFileSystem::pwrite(int fd, const void* buffer, std::size_t count, off_t offset) {
    long r = inner_.pwrite(fd, buffer, count, offset);
    auto it = open_.find(fd);
    if (r > 0 && it != open_.end())
        record(disk::Event::writeFile(it->second.file, offset,
                                      std::string(static_cast<const char*>(buffer), static_cast<std::size_t>(r))));
    return r;
}

int RecordingFileSystem::fstat(int fd, struct stat& st) { return inner_.fstat(fd, st); }

int RecordingFileSystem::lstat(const std::string& path, struct stat& st) { return inner_.lstat(path, st); }

int RecordingFileSystem::stat(const std::string& path, struct stat& st) { return inner_.stat(path, st); }

int RecordingFileSystem::fsync(int fd) {
    int r = inner_.fsync(fd);
    auto it = open_.find(fd);
    // A sync that failed promises nothing.
    if (r == 0 && it != open_.end())
        record(it->second.directory ? disk::Event::syncDirectory(it->second.path)
                                    : disk::Event::syncFile(it->second.file));
    return r;
}

int RecordingFileSystem::fchmod(int fd, mode_t mode) { return inner_.fchmod(fd, mode); }

int RecordingFileSystem::fchown(int fd, uid_t owner, gid_t group) { return inner_.fchown(fd, owner, group); }

int RecordingFileSystem::flock(int fd, int operation) { return inner_.flock(fd, operation); }

int RecordingFileSystem::listNames(const std::string& path, std::vector<std::string>& names) {
    return inner_.listNames(path, names);
}

int RecordingFileSystem::close(int fd) {
    open_.erase(fd);
    return inner_.close(fd);
}

int RecordingFileSystem::unlink(const std::string& path) {
    const bool known = existsNow(path);
    disk::FileId file = known ? fileNamed(path) : 0;
    int r = inner_.unlink(path);
    if (r == 0) {
        record(disk::Event::unlinkFile(path, file));
        names_.erase(path);
    }
    return r;
}

int RecordingFileSystem::rename(const std::string& from, const std::string& to) {
    const bool known = existsNow(from);
    disk::FileId file = known ? fileNamed(from) : 0;
    int r = inner_.rename(from, to);
    if (r == 0) {
        record(disk::Event::renameFile(from, to, file));
        names_.erase(from);
        names_[to] = file;
    }
    return r;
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
