// A model of what a disk may hold after a power cut, worked out from a log of
// the calls that change durable state. It knows nothing of any file system
// interface: an adapter turns real calls into this log.
//
// The guarantees it assumes, and nothing more:
// - A file's bytes are on disk once the file has been synced. Before that,
//   each block written since the last sync may or may not have reached the
//   disk; a block that has not holds its old bytes (zeros past the old end).
//   The file's new length reaches the disk with the first of its blocks.
// - A create, rename or delete is on disk once its directory has been synced.
//   Before that each may or may not have happened, and any two of them in one
//   directory may reach the disk in either order.
// - A rename over an existing name is atomic: the name shows the old file or
//   the new one, never neither.
// Platform::windows promises the same. Its directory sync is a flush of the
// directory's handle (FlushFileBuffers), which writes out the directory's
// pending changes and the device's cache; a rename is not durable when it
// returns (MOVEFILE_WRITE_THROUGH waits only for a move done as a copy and a
// delete, never for a rename on one disk), and a deletion is not either.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace datconv::disk {

using FileId = std::uint32_t;

struct Event {
    enum Kind {
        present,  // name holds file with bytes before the log starts, on disk
        create,  // name made for a new, empty file
        write,  // bytes stored in file at offset
        truncate,  // file cut or extended (zeros) to offset bytes
        sync,  // file's bytes made durable
        rename,  // name becomes newName (replacing what newName held)
        unlink,  // name removed
        dirSync,  // the entries of directory name made durable
    };
    Kind kind = present;
    FileId file = 0;
    std::string name;
    std::string newName;
    std::int64_t offset = 0;
    std::string bytes;

    static Event presentFile(std::string name, FileId file, std::string bytes);
    static Event createFile(std::string name, FileId file);
    static Event writeFile(FileId file, std::int64_t offset, std::string bytes);
    static Event truncateFile(FileId file, std::int64_t length);
    static Event syncFile(FileId file);
    static Event renameFile(std::string from, std::string to, FileId file);
    static Event unlinkFile(std::string name, FileId file);
    static Event syncDirectory(std::string dir);
};

// One line for a trace: «rename data.tmp -> data.dat (#3)».
std::string describe(const Event& event);

// The directory of a name: the part before its last '/', else ".".
std::string directoryOf(const std::string& name);

// What a directory holds: each name with the bytes of its file.
using DiskState = std::map<std::string, std::string>;

std::string describe(const DiskState& state);

enum class Platform { posix, windows };

// How far the enumeration goes at one point. Up to the given counts every
// combination is taken; above them, the corner cases: none, all, each one
// left out and each one alone (for entries also each prefix of the log).
struct Limits {
    std::size_t blockSize = 512;  // a sector: the unit a torn write tears at
    std::size_t allBlockSubsetsUpTo = 6;  // dirty blocks of one file
    std::size_t allEntrySubsetsUpTo = 8;  // unsynced name changes of one directory
    std::size_t allFileProductsUpTo = 64;  // combinations over several unsynced files
};

class DiskModel {
public:
    explicit DiskModel(std::vector<Event> log, Platform platform = Platform::posix, Limits limits = {});

    // Points of the run: 0 before its first event, k after its k-th event
    // (events describing the files present at the start are not points).
    std::size_t points() const { return changes_.size() + 1; }
    // The event that point k follows (k >= 1).
    const Event& eventBefore(std::size_t point) const { return changes_.at(point - 1); }

    // What the system shows at a point, everything having happened.
    DiskState visibleAt(std::size_t point) const;
    // Every distinct state a power cut at that point may leave on disk.
    std::vector<DiskState> crashStatesAt(std::size_t point) const;

private:
    std::vector<Event> initial_;
    std::vector<Event> changes_;
    Limits limits_;
};

}  // namespace datconv::disk
