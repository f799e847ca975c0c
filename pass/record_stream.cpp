#include "pass/record_stream.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace datconv {

std::optional<Failure> readRecords(Disk& disk, const std::string& name, FileUnit unit, std::size_t recordLength,
                                   std::int64_t last,
                                   const std::function<void(std::int64_t, std::span<const std::uint8_t>)>& each,
                                   std::int64_t first) {
    if (first < 1 || last < first) return {};
    const auto file = retryInterrupted([&] { return disk.openToRead(name); });
    auto readFailure = [&](const DiskError& e, std::int64_t record) {
        return diskFailure(disk, unit, DiskOp::read, e, name, "cannot read record " + std::to_string(record), record);
    };
    // A file that cannot be opened cannot be read from its first record.
    if (!file.ok()) return readFailure(file.error, first);
    // Whole records per read, about 256 KiB, and no more than are wanted.
    const std::size_t perRead = static_cast<std::size_t>(
        std::clamp<std::int64_t>(static_cast<std::int64_t>((256 * 1024) / recordLength), 1, last - first + 1));
    std::vector<std::uint8_t> buffer(perRead * recordLength);
    std::int64_t offset = (first - 1) * static_cast<std::int64_t>(recordLength);
    bool atEnd = false;
    std::optional<Failure> failure;
    for (std::int64_t n = first; n <= last && !failure;) {
        std::size_t got = 0;
        while (!atEnd && got < buffer.size()) {
            auto r = retryInterrupted(
                [&] { return disk.readAt(file.value, buffer.data() + got, buffer.size() - got, offset); });
            if (!r.ok()) {
                failure = readFailure(r.error, n + static_cast<std::int64_t>(got / recordLength));
                break;
            }
            if (r.value == 0) atEnd = true;  // a short read is not the end
            got += r.value;
            offset += static_cast<std::int64_t>(r.value);
        }
        if (failure) break;
        std::memset(buffer.data() + got, 0, buffer.size() - got);
        for (std::size_t i = 0; i < perRead && n <= last; ++i, ++n)
            each(n, std::span<const std::uint8_t>(buffer.data() + i * recordLength, recordLength));
    }
    (void)disk.close(file.value);
    return failure;
}

}  // namespace datconv
