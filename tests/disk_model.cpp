#include "tests/disk_model.h"

#include <algorithm>
#include <cstdio>
#include <set>
#include <stdexcept>
#include <utility>

namespace datconv::disk {

Event Event::presentFile(std::string name, FileId file, std::string bytes) {
    Event e;
    e.kind = present;
    e.name = std::move(name);
    e.file = file;
    e.bytes = std::move(bytes);
    return e;
}

Event Event::createFile(std::string name, FileId file) {
    Event e;
    e.kind = create;
    e.name = std::move(name);
    e.file = file;
    return e;
}

Event Event::writeFile(FileId file, std::int64_t offset, std::string bytes) {
    Event e;
    e.kind = write;
    e.file = file;
    e.offset = offset;
    e.bytes = std::move(bytes);
    return e;
}

Event Event::truncateFile(FileId file, std::int64_t length) {
    Event e;
    e.kind = truncate;
    e.file = file;
    e.offset = length;
    return e;
}

Event Event::syncFile(FileId file) {
    Event e;
    e.kind = sync;
    e.file = file;
    return e;
}

Event Event::renameFile(std::string from, std::string to, FileId file) {
    Event e;
    e.kind = rename;
    e.name = std::move(from);
    e.newName = std::move(to);
    e.file = file;
    return e;
}

Event Event::unlinkFile(std::string name, FileId file) {
    Event e;
    e.kind = unlink;
    e.name = std::move(name);
    e.file = file;
    return e;
}

Event Event::syncDirectory(std::string dir) {
    Event e;
    e.kind = dirSync;
    e.name = std::move(dir);
    return e;
}

std::string describe(const Event& e) {
    const std::string id = " (#" + std::to_string(e.file) + ")";
    switch (e.kind) {
    case Event::present: return "present " + e.name + id + ", " + std::to_string(e.bytes.size()) + " bytes";
    case Event::create: return "create " + e.name + id;
    case Event::write:
        return "write #" + std::to_string(e.file) + " bytes " + std::to_string(e.offset) + ".." +
               std::to_string(e.offset + static_cast<std::int64_t>(e.bytes.size()));
    case Event::truncate: return "truncate #" + std::to_string(e.file) + " to " + std::to_string(e.offset);
    case Event::sync: return "sync #" + std::to_string(e.file);
    case Event::rename: return "rename " + e.name + " -> " + e.newName + id;
    case Event::unlink: return "unlink " + e.name + id;
    case Event::dirSync: return "sync directory " + e.name;
    }
    return "?";
}

std::string directoryOf(const std::string& name) {
    auto slash = name.rfind('/');
    return slash == std::string::npos ? "." : name.substr(0, slash);
}

std::string describe(const DiskState& state) {
    std::string s = "{";
    for (const auto& [name, bytes] : state) {
        std::uint32_t h = 2166136261u;  // FNV-1a: tells two contents apart in a trace
        for (unsigned char c : bytes) h = (h ^ c) * 16777619u;
        char hash[9];
        std::snprintf(hash, sizeof hash, "%08x", h);
        s += (s.size() > 1 ? ", " : "") + name + ": " + std::to_string(bytes.size()) + " bytes #" + hash;
    }
    return s + "}";
}

namespace {

using Entries = std::map<std::string, FileId>;

struct File {
    std::string durable;
    std::string current;
};

struct Directory {
    Entries durable;
    std::vector<const Event*> pending;  // name changes since its last sync, in order
};

struct Replay {
    std::map<FileId, File> files;
    Entries visible;
    std::map<std::string, Directory> dirs;
};

// The directory whose sync makes a name change durable.
std::string directoryOfChange(const Event& e) { return directoryOf(e.kind == Event::rename ? e.newName : e.name); }

// A name change as the disk would apply it. Deletions carry the file they
// removed, so one that reaches the disk out of order never removes another
// file that took the name.
void applyChange(Entries& entries, const Event& e) {
    auto eraseIfFile = [&](const std::string& name) {
        auto it = entries.find(name);
        if (it != entries.end() && it->second == e.file) entries.erase(it);
    };
    switch (e.kind) {
    case Event::create: entries[e.name] = e.file; break;
    case Event::rename:
        if (e.name == e.newName) break;
        entries[e.newName] = e.file;  // in one step: the old file or the new one
        eraseIfFile(e.name);
        break;
    case Event::unlink: eraseIfFile(e.name); break;
    default: break;
    }
}

void makeDurable(Directory& dir) {
    for (const Event* e : dir.pending) applyChange(dir.durable, *e);
    dir.pending.clear();
}

File& fileOf(Replay& r, const Event& e) {
    auto it = r.files.find(e.file);
    if (it == r.files.end()) throw std::logic_error("log names an unknown file: " + describe(e));
    return it->second;
}

void step(Replay& r, const Event& e) {
    switch (e.kind) {
    case Event::present:
        r.files[e.file] = {e.bytes, e.bytes};
        r.visible[e.name] = e.file;
        r.dirs[directoryOf(e.name)].durable[e.name] = e.file;
        break;
    case Event::create: r.files.try_emplace(e.file); [[fallthrough]];
    case Event::rename:
    case Event::unlink: {
        applyChange(r.visible, e);
        Directory& dir = r.dirs[directoryOfChange(e)];
        dir.pending.push_back(&e);
        break;
    }
    case Event::write: {
        std::string& bytes = fileOf(r, e).current;
        const auto end = static_cast<std::size_t>(e.offset) + e.bytes.size();
        if (bytes.size() < end) bytes.resize(end, '\0');
        std::copy(e.bytes.begin(), e.bytes.end(), bytes.begin() + e.offset);
        break;
    }
    case Event::truncate: fileOf(r, e).current.resize(static_cast<std::size_t>(e.offset), '\0'); break;
    case Event::sync: {
        File& f = fileOf(r, e);
        f.durable = f.current;
        break;
    }
    case Event::dirSync: makeDurable(r.dirs[e.name]); break;
    }
}

// Subsets of n things, as membership flags, the whole set first and the
// empty set last. Up to allUpTo things every subset; above, each one left
// out, each one alone and (withPrefixes) each prefix.
std::vector<std::vector<bool>> subsetsOf(std::size_t n, std::size_t allUpTo, bool withPrefixes) {
    std::vector<std::vector<bool>> out;
    std::set<std::vector<bool>> seen;
    auto add = [&](std::vector<bool> s) {
        if (seen.insert(s).second) out.push_back(std::move(s));
    };
    if (n <= allUpTo) {
        for (std::size_t mask = (std::size_t{1} << n); mask-- > 0;) {
            std::vector<bool> s(n);
            for (std::size_t i = 0; i < n; ++i) s[i] = (mask >> i) & 1;
            add(std::move(s));
        }
        return out;
    }
    add(std::vector<bool>(n, true));
    for (std::size_t i = 0; i < n; ++i) {
        std::vector<bool> s(n, true);
        s[i] = false;
        add(std::move(s));
    }
    for (std::size_t i = 0; i < n; ++i) {
        std::vector<bool> s(n, false);
        s[i] = true;
        add(std::move(s));
    }
    if (withPrefixes)
        for (std::size_t k = 1; k < n; ++k) {
            std::vector<bool> s(n, false);
            std::fill(s.begin(), s.begin() + static_cast<std::ptrdiff_t>(k), true);
            add(std::move(s));
        }
    add(std::vector<bool>(n, false));
    return out;
}

// Picks one variant from each list: every combination when there are at most
// cap of them; else each list varied alone with the others at their first
// variant, and all at their last.
std::vector<std::vector<std::size_t>> combinations(const std::vector<std::size_t>& sizes, std::size_t cap) {
    std::size_t product = 1;
    for (std::size_t s : sizes) product = std::min(product * s, cap + 1);
    std::vector<std::vector<std::size_t>> out;
    if (product <= cap) {
        std::vector<std::size_t> pick(sizes.size(), 0);
        for (;;) {
            out.push_back(pick);
            std::size_t i = 0;
            while (i < sizes.size() && ++pick[i] == sizes[i]) pick[i++] = 0;
            if (i == sizes.size()) return out;
        }
    }
    for (std::size_t i = 0; i < sizes.size(); ++i)
        for (std::size_t v = 0; v < sizes[i]; ++v) {
            std::vector<std::size_t> pick(sizes.size(), 0);
            pick[i] = v;
            out.push_back(std::move(pick));
        }
    std::vector<std::size_t> last;
    for (std::size_t s : sizes) last.push_back(s - 1);
    out.push_back(std::move(last));
    return out;
}

bool shareAName(const Event& a, const Event& b) {
    auto names = [](const Event& e) {
        std::set<std::string> n{e.name};
        if (e.kind == Event::rename) n.insert(e.newName);
        return n;
    };
    auto na = names(a);
    auto nb = names(b);
    return std::any_of(na.begin(), na.end(), [&](const std::string& n) { return nb.count(n) > 0; });
}

// What a directory's entries may be on disk: some of its unsynced changes,
// in log order or with two that touch one name swapped.
std::vector<Entries> entryVariants(const Directory& dir, const Limits& limits) {
    std::vector<Entries> out;
    std::set<Entries> seen;
    auto add = [&](const std::vector<const Event*>& order) {
        Entries e = dir.durable;
        for (const Event* change : order) applyChange(e, *change);
        if (seen.insert(e).second) out.push_back(std::move(e));
    };
    for (const auto& subset : subsetsOf(dir.pending.size(), limits.allEntrySubsetsUpTo, true)) {
        std::vector<const Event*> order;
        for (std::size_t i = 0; i < subset.size(); ++i)
            if (subset[i]) order.push_back(dir.pending[i]);
        add(order);
        for (std::size_t i = 0; i < order.size(); ++i)
            for (std::size_t j = i + 1; j < order.size(); ++j) {
                if (!shareAName(*order[i], *order[j])) continue;
                auto swapped = order;
                std::rotate(swapped.begin() + static_cast<std::ptrdiff_t>(i),
                            swapped.begin() + static_cast<std::ptrdiff_t>(j),
                            swapped.begin() + static_cast<std::ptrdiff_t>(j) + 1);
                add(swapped);
            }
    }
    return out;
}

// What a file's bytes may be on disk, what the system shows first and its
// durable bytes last.
std::vector<std::string> contentVariants(const File& f, const Limits& limits) {
    if (f.durable == f.current) return {f.current};
    const std::size_t B = limits.blockSize;
    auto block = [&](const std::string& s, std::size_t i) { return i * B < s.size() ? s.substr(i * B, B) : ""; };
    const std::size_t blocks = (std::max(f.durable.size(), f.current.size()) + B - 1) / B;
    std::vector<std::size_t> dirty;
    for (std::size_t i = 0; i < blocks; ++i)
        if (block(f.durable, i) != block(f.current, i)) dirty.push_back(i);

    std::vector<std::string> out;
    for (const auto& reached : subsetsOf(dirty.size(), limits.allBlockSubsetsUpTo, false)) {
        if (std::none_of(reached.begin(), reached.end(), [](bool b) { return b; })) {
            out.push_back(f.durable);
            continue;
        }
        std::string bytes = f.current;
        for (std::size_t k = 0; k < dirty.size(); ++k) {
            if (reached[k]) continue;
            const std::size_t start = dirty[k] * B;
            if (start >= bytes.size()) continue;
            std::string old = block(f.durable, dirty[k]);
            old.resize(std::min(B, bytes.size() - start), '\0');
            bytes.replace(start, old.size(), old);
        }
        out.push_back(std::move(bytes));
    }
    return out;
}

}  // namespace

// Both platforms promise the same (see the header): the platform changes
// nothing in the replay.
DiskModel::DiskModel(std::vector<Event> log, Platform, Limits limits) : limits_(limits) {
    for (auto& e : log) (e.kind == Event::present ? initial_ : changes_).push_back(std::move(e));
}

namespace {

Replay replayTo(const std::vector<Event>& initial, const std::vector<Event>& changes, std::size_t point) {
    if (point > changes.size()) throw std::out_of_range("no such point");
    Replay r;
    for (const Event& e : initial) step(r, e);
    for (std::size_t i = 0; i < point; ++i) step(r, changes[i]);
    return r;
}

}  // namespace

DiskState DiskModel::visibleAt(std::size_t point) const {
    Replay r = replayTo(initial_, changes_, point);
    DiskState state;
    for (const auto& [name, id] : r.visible) state[name] = r.files.at(id).current;
    return state;
}

std::vector<DiskState> DiskModel::crashStatesAt(std::size_t point) const {
    Replay r = replayTo(initial_, changes_, point);

    std::vector<std::vector<Entries>> perDir;
    for (const auto& [name, dir] : r.dirs) perDir.push_back(entryVariants(dir, limits_));
    std::vector<std::size_t> dirSizes;
    for (const auto& v : perDir) dirSizes.push_back(v.size());

    std::vector<DiskState> out;
    std::set<DiskState> seen;
    for (const auto& dirPick : combinations(dirSizes, limits_.allFileProductsUpTo)) {
        Entries entries;
        for (std::size_t d = 0; d < perDir.size(); ++d) {
            const Entries& e = perDir[d][dirPick[d]];
            entries.insert(e.begin(), e.end());
        }
        // Only the files that some name reaches can show.
        std::vector<FileId> ids;
        for (const auto& [name, id] : entries)
            if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
        std::vector<std::vector<std::string>> contents;
        std::vector<std::size_t> contentSizes;
        for (FileId id : ids) {
            contents.push_back(contentVariants(r.files.at(id), limits_));
            contentSizes.push_back(contents.back().size());
        }
        for (const auto& filePick : combinations(contentSizes, limits_.allFileProductsUpTo)) {
            DiskState state;
            for (const auto& [name, id] : entries) {
                auto k = static_cast<std::size_t>(std::find(ids.begin(), ids.end(), id) - ids.begin());
                state[name] = contents[k][filePick[k]];
            }
            if (seen.insert(state).second) out.push_back(std::move(state));
        }
    }
    return out;
}

}  // namespace datconv::disk
