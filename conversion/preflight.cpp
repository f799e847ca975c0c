/*
 * Decides whether a run may go ahead, without changing anything on disk. inspectDirectory checks
 * that the directory still exists, finds how the two input names are spelled, reads their status
 * and applies the length limits; the first problem becomes the refusal and ends the inspection.
 * The helpers return an empty optional to mean "go on". refusalForLengths stands apart because the
 * pass calls it again with the lengths of the files as opened.
 */
#include "conversion/preflight.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "conversion/conversion_pass.h"
#include "conversion/file_system.h"
#include "conversion/record_layouts.h"

namespace datconv {
namespace {

char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// DOS names have no letter case; only ASCII letters fold, as there.
bool sameNameAnyCase(std::string_view a, std::string_view b) {
    // The size test must come first: std::equal reads b for as many characters as a has.
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lowerAscii(x) == lowerAscii(y); });
}

// Rounds up, for a >= 0 and b > 0: 802 bytes in records of 802 make 1, 803 make 2, and 0 make 0.
std::int64_t ceilDiv(std::int64_t a, std::int64_t b) { return (a + b - 1) / b; }

Refusal statFailure(const std::string& name, int err) {
    return {failureMessage(FileOp::stat, err), fileSite(0, FileOp::stat), systemFailure(name, "cannot get status", err)};
}

// The spellings of name among names.
std::vector<std::string> spellingsOf(std::string_view name, const std::vector<std::string>& names) {
    std::vector<std::string> found;
    for (const std::string& n : names)
        if (sameNameAnyCase(n, name)) found.push_back(n);
    // The system lists names in no fixed order; sorting keeps the refusal's text the same from run
    // to run.
    std::sort(found.begin(), found.end());
    return found;
}

// Takes the one spelling of f's name, or refuses two or more.
std::optional<Refusal> takeSpelling(FoundFile& f, std::string_view role, const std::vector<std::string>& spellings) {
    if (spellings.size() > 1) {
        std::string text = "found as";
        // Three spellings read "found as DATA.DAT, Data.dat and data.dat"; two are joined by "and"
        // alone.
        for (std::size_t i = 0; i < spellings.size(); ++i)
            text.append(i == 0 ? " " : i + 1 == spellings.size() ? " and " : ", ").append(spellings[i]);
        return Refusal{msg::fileAlreadyExists, passSite(PassStep::spelling), {std::string(role), text}};
    }
    if (spellings.size() == 1) {
        f.name = spellings.front();
        f.present = true;
    }
    return {};
}

// Where the directory may be entered but not listed, only the lower-case
// names can be looked for.
std::optional<Refusal> lookUpExactly(FoundFile& f) {
    struct stat st {};
    // lstat sees the link itself, so a dangling link counts as present; examine then follows it
    // and refuses with "File not found".
    int r = fileSystem().lstat(f.name, st);
    if (r == -ENOENT) return {};
    if (r < 0) return statFailure(f.name, -r);
    f.present = true;
    return {};
}

// The status of a present file, through a link as the run opens it.
std::optional<Refusal> examine(FoundFile& f, std::uint16_t recordLength) {
    if (!f.present) return {};
    struct stat st {};
    if (int r = fileSystem().stat(f.name, st); r < 0) return statFailure(f.name, -r);
    if (!S_ISREG(st.st_mode))
        return Refusal{msg::accessError, fileSite(0, FileOp::open), {f.name, "cannot open: not a regular file"}};
    f.length = st.st_size;
    f.records = ceilDiv(f.length, recordLength);
    f.permissions = st.st_mode & 07777;
    // Read-only means that no write bit is set for anyone: 0444 is, 0644 is not, whoever runs the
    // program.
    f.readOnly = (st.st_mode & 0222) == 0;
    f.owner = st.st_uid;
    f.group = st.st_gid;
    return {};
}

}  // namespace

std::optional<Refusal> refusalForLengths(std::int64_t dataLength, std::int64_t commLength) {
    const std::int64_t count = recordCountFor(commLength);
    // Tested in 64 bits, before the pass narrows the count to int16_t. At the limit of 32766 the
    // pass's loop counter stops at 32767, the largest value it can hold.
    if (count > kMaxRecordCount) {
        return Refusal{msg::overflow, passSite(PassStep::count, count),
                       {std::string(kCommName), "too many records (" + std::to_string(count) + ", at most " +
                                                    std::to_string(kMaxRecordCount) + ")"}};
    }
    // A partial last record counts in full here, while the comm count rounds to nearest. A
    // comm.dat of 400 bytes gives a count of 0, so a data.dat of even one byte is refused.
    const std::int64_t dataRecords = ceilDiv(dataLength, OldDataRecord::size);
    if (dataRecords > count) {
        return Refusal{msg::moreDataRecords, passSite(PassStep::records, count),
                       {std::string(kDataName), "has " + std::to_string(dataRecords) + " records, " +
                                                    std::string(kCommName) + " only " + std::to_string(count) +
                                                    ": nothing converted"}};
    }
    return {};
}

Preflight inspectDirectory() {
    Preflight p;
    p.data.name = kDataName;
    p.comm.name = kCommName;
    auto refuse = [&](Refusal r) {
        p.refusal = std::move(r);
        return p;
    };

    // A directory removed while we are in it lists as empty: say where the
    // files went.
    struct stat here {};
    if (int r = fileSystem().stat(".", here); r < 0) return refuse(statFailure(".", -r));
    if (here.st_nlink == 0) {
        return refuse({msg::pathNotFound, fileSite(0, FileOp::list),
                       systemFailure(".", "cannot list the directory", ENOENT)});
    }

    std::vector<std::string> names;
    if (int r = fileSystem().listNames(".", names); r == -EACCES) {
        for (FoundFile* f : {&p.data, &p.comm})
            if (auto refusal = lookUpExactly(*f)) return refuse(*refusal);
        struct stat st {};
        // Any lstat failure, not just a missing name, reads as absent here.
        p.workPresent = fileSystem().lstat(std::string(kWorkName), st) == 0;
    } else if (r < 0) {
        return refuse({failureMessage(FileOp::list, -r), fileSite(0, FileOp::list),
                       systemFailure(".", "cannot list the directory", -r)});
    } else {
        if (auto refusal = takeSpelling(p.data, kDataName, spellingsOf(kDataName, names))) return refuse(*refusal);
        if (auto refusal = takeSpelling(p.comm, kCommName, spellingsOf(kCommName, names))) return refuse(*refusal);
        p.workPresent = std::find(names.begin(), names.end(), kWorkName) != names.end();
    }

    // One file is enough to go on; examine skips the absent one.
    if (!p.data.present && !p.comm.present) {
        return refuse({msg::fileNotFound, passSite(PassStep::find),
                       {"", "neither " + std::string(kDataName) + " nor " + std::string(kCommName) +
                                " is in this directory"}});
    }
    if (auto refusal = examine(p.data, OldDataRecord::size)) return refuse(*refusal);
    if (auto refusal = examine(p.comm, CommRecord::size)) return refuse(*refusal);
    p.recordCount = recordCountFor(p.comm.length);
    if (auto refusal = refusalForLengths(p.data.length, p.comm.length)) return refuse(*refusal);
    // Must stay the last check: the pass goes on converting after an afterConverting refusal, so
    // one returned earlier would hide a refusal that has to stop the run at once. The pass tests
    // for read-only files again just before the rename and fails there. When both files are
    // read-only, data.dat is the one named.
    for (const FoundFile* f : {&p.data, &p.comm}) {
        if (f->readOnly) {
            return refuse({msg::accessError, passSite(PassStep::replace),
                           {f->name, f == &p.data ? "cannot replace: the file is read-only"
                                                  : "cannot delete: the file is read-only"},
                           /*afterConverting=*/true});
        }
    }
    return p;
}

}  // namespace datconv
