#include "pass/preflight.h"

#include <algorithm>
#include <vector>

#include "pass/disk_messages.h"
#include "records/record_count.h"
#include "records/record_layouts.h"

namespace datconv {
namespace {

std::int64_t ceilDiv(std::int64_t a, std::int64_t b) { return (a + b - 1) / b; }

Refusal statFailure(Disk& disk, const std::string& name, const DiskError& e) {
    return {nameFailure(disk, DiskOp::status, e, name)};
}

// Takes the one spelling of f's name, or refuses two or more, which it
// keeps with their lengths for the listing.
std::optional<Refusal> takeSpelling(Disk& disk, FoundFile& f, std::string_view role,
                                    std::vector<std::string> spellings) {
    std::sort(spellings.begin(), spellings.end());
    if (spellings.size() > 1) {
        for (const std::string& name : spellings) {
            auto st = disk.statusFollowing(name);
            const bool isFile = st.ok() && st.value.kind == FileStatus::file;
            f.spellings.push_back({name, isFile ? st.value.size : -1});
        }
        std::string text = "found as";
        for (std::size_t i = 0; i < spellings.size(); ++i)
            text.append(i == 0 ? " " : i + 1 == spellings.size() ? " and " : ", ").append(spellings[i]);
        return Refusal{{msg::fileAlreadyExists, passSite(PassStep::spelling), {std::string(role), text}}};
    }
    if (spellings.size() == 1) {
        f.name = spellings.front();
        f.present = true;
    }
    return {};
}

// Where the directory may be entered but not listed, only the lower-case
// names can be looked for.
std::optional<Refusal> lookUpExactly(Disk& disk, FoundFile& f) {
    auto r = disk.status(f.name);
    if (!r.ok()) return statFailure(disk, f.name, r.error);
    f.present = r.value.kind != FileStatus::absent;
    return {};
}

// The status of a present file, through a link as the run opens it.
std::optional<Refusal> examine(Disk& disk, FoundFile& f, std::uint16_t recordLength) {
    if (!f.present) return {};
    auto st = disk.statusFollowing(f.name);
    if (!st.ok()) return statFailure(disk, f.name, st.error);
    if (st.value.kind != FileStatus::file) return Refusal{notARegularFile(FileUnit::name, f.name)};
    f.length = st.value.size;
    f.records = ceilDiv(f.length, recordLength);
    f.permissions = st.value.permissions;
    f.readOnly = st.value.readOnly;
    return {};
}

}  // namespace

Failure readOnlyRefusal(std::string_view name, bool isData) {
    return {
        msg::accessError,
        passSite(PassStep::replace),
        {std::string(name), isData ? "cannot replace: the file is read-only" : "cannot delete: the file is read-only"}};
}

bool leftOverAfterConverting(std::int64_t dataLength, std::int64_t commLength) {
    const std::int64_t count = recordCountFor(commLength);
    return count > 0 && dataLength == count * std::int64_t{NewDataRecord::size};
}

std::optional<Failure> refusalForLengths(std::string_view dataName, std::int64_t dataLength, std::string_view commName,
                                         std::int64_t commLength) {
    const std::int64_t count = recordCountFor(commLength);
    if (count > kMaxRecordCount) {
        return Failure{msg::overflow,
                       passSite(PassStep::count, count),
                       {std::string(commName), "too many records (" + std::to_string(count) + ", at most " +
                                                   std::to_string(kMaxRecordCount) + ")"}};
    }
    const std::int64_t dataRecords = ceilDiv(dataLength, OldDataRecord::size);
    if (dataRecords > count) {
        // The usual way here is a second run: say so in the user's terms
        // rather than in records of the old length.
        const std::string converted = "looks converted already (" + std::to_string(dataLength / NewDataRecord::size) +
                                      " records of " + std::to_string(NewDataRecord::size) + " bytes, ";
        std::string text;
        if (count == 0 && dataLength % NewDataRecord::size == 0)
            text = converted + "no " + std::string(commName) + " records): nothing converted";
        else if (leftOverAfterConverting(dataLength, commLength))
            // A run that replaced data.dat and could not delete comm.dat.
            text = converted + "as many as " + std::string(commName) + " has): " + std::string(commName) +
                   " is left over from that run; delete it";
        else
            text = "has " + std::to_string(dataRecords) + " records, " + std::string(commName) + " only " +
                   std::to_string(count) + ": nothing converted";
        return Failure{msg::moreDataRecords, passSite(PassStep::records, count), {std::string(dataName), text}};
    }
    return {};
}

Preflight inspectDirectory(Disk& disk) {
    Preflight p;
    p.data.name = kDataName;
    p.comm.name = kCommName;
    auto refuse = [&](Refusal r) {
        p.refusal = std::move(r);
        return p;
    };

    if (auto here = disk.status("."); !here.ok()) return refuse(statFailure(disk, ".", here.error));

    const std::string work(kWorkName);
    // The three names from one listing.
    auto listed = disk.findNames(".", {p.data.name, p.comm.name, work});
    if (listed.error.cause == DiskCause::accessDenied) {
        for (FoundFile* f : {&p.data, &p.comm})
            if (auto refusal = lookUpExactly(disk, *f)) return refuse(*refusal);
        auto w = disk.status(work);
        p.workPresent = w.ok() && w.value.kind != FileStatus::absent;
    } else {
        if (!listed.ok())
            return refuse(
                {diskFailure(disk, FileUnit::name, DiskOp::find, listed.error, ".", "cannot list the directory")});
        const std::vector<std::string>& tmp = listed.value[2];
        // Both listed in full before a refusal: the check shows them.
        auto dataRefusal = takeSpelling(disk, p.data, kDataName, listed.value[0]);
        auto commRefusal = takeSpelling(disk, p.comm, kCommName, listed.value[1]);
        p.workPresent = std::find(tmp.begin(), tmp.end(), work) != tmp.end();
        if (dataRefusal || commRefusal) {
            (void)examine(disk, p.data, OldDataRecord::size);
            (void)examine(disk, p.comm, CommRecord::size);
            return refuse(dataRefusal ? *dataRefusal : *commRefusal);
        }
    }

    if (!p.data.present && !p.comm.present) {
        return refuse(
            {{msg::fileNotFound,
              passSite(PassStep::find),
              {"", "neither " + std::string(kDataName) + " nor " + std::string(kCommName) + " is in this directory"}}});
    }
    if (auto refusal = examine(disk, p.data, OldDataRecord::size)) return refuse(*refusal);
    if (auto refusal = examine(disk, p.comm, CommRecord::size)) return refuse(*refusal);
    p.recordCount = recordCountFor(p.comm.length);
    if (auto refusal = refusalForLengths(p.data.name, p.data.length, p.comm.name, p.comm.length))
        return refuse({std::move(*refusal)});
    for (const FoundFile* f : {&p.data, &p.comm})
        if (f->readOnly) return refuse({readOnlyRefusal(f->name, f == &p.data), /*afterConverting=*/true});
    return p;
}

Outlook forecastRun(Disk& disk, const Preflight& found) {
    Outlook outlook;
    const std::string work(kWorkName);
    // Each forecast in turn until one refuses, with the failure the run
    // would build from the same error.
    auto meet = [&](const Forecast& f, auto failureOf) {
        if (f.doubt != Doubt::none && f.doubt != Doubt::cannotTell &&
            std::find(outlook.doubts.begin(), outlook.doubts.end(), f.doubt) == outlook.doubts.end())
            outlook.doubts.push_back(f.doubt);
        if (!f.refusal) return false;
        outlook.refusal = failureOf(f.refusal);
        return true;
    };
    if (meet(disk.forecastLock("."), [&](const DiskError& e) {
            return diskFailure(disk, FileUnit::name, DiskOp::lock, e, ".", "cannot lock the directory");
        }))
        return outlook;
    if (meet(disk.forecastCreate(work), [&](const DiskError& e) { return nameFailure(disk, DiskOp::create, e, work); }))
        return outlook;
    for (const FoundFile* f : {&found.data, &found.comm}) {
        const FileUnit unit = f == &found.data ? FileUnit::data : FileUnit::comm;
        // A missing one is created, as the directory allows.
        if (f->present && meet(disk.forecastOpenForWriting(f->name), [&](const DiskError& e) {
                return diskFailure(disk, unit, DiskOp::open, e, f->name, diskOpName(DiskOp::open).verb);
            }))
            return outlook;
    }
    // A data.dat the run creates has the new file's owner already.
    if (found.data.present && meet(disk.forecastKeepOwner(work, found.data.permissions), [&](const DiskError& e) {
            return diskFailure(disk, FileUnit::work, DiskOp::owner, e, work, diskOpName(DiskOp::owner).verb);
        }))
        return outlook;
    const std::int64_t newLength = found.recordCount * NewDataRecord::size;
    if (newLength > 0) {
        // Refused reservations end the run at its first record.
        (void)meet(disk.forecastReserve(work, newLength), [&](const DiskError& e) {
            return diskFailure(disk, FileUnit::work, DiskOp::write, e, work, "cannot write record 1", 1);
        });
    }
    return outlook;
}

}  // namespace datconv
