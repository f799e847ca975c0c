#include "pass/record_stream.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace datconv {

DiskError readRecords(Disk& disk, const std::string& name, std::size_t recordLength, std::int64_t count,
                      const std::function<void(std::int64_t, std::span<const std::uint8_t>)>& each,
                      std::int64_t* failedRecord) {
    *failedRecord = count > 0 ? 1 : 0;
    if (count <= 0) return {};
    const auto file = retryInterrupted([&] { return disk.openToRead(name); });
    if (!file.ok()) return file.error;
    // Whole records per read, about 256 KiB.
    const std::size_t perRead = std::max<std::size_t>(1, (256 * 1024) / recordLength);
    std::vector<std::uint8_t> buffer(perRead * recordLength);
    std::int64_t offset = 0;
    bool atEnd = false;
    DiskError err;
    for (std::int64_t n = 1; n <= count && !err;) {
        std::size_t got = 0;
        while (!atEnd && got < buffer.size()) {
            auto r = disk.readAt(file.value, buffer.data() + got, buffer.size() - got, offset);
            if (r.error.cause == DiskCause::interrupted) continue;
            if (!r.ok()) {
                err = r.error;
                *failedRecord = n + static_cast<std::int64_t>(got / recordLength);
                break;
            }
            if (r.value == 0) atEnd = true;
            got += r.value;
            offset += static_cast<std::int64_t>(r.value);
        }
        if (err) break;
        std::memset(buffer.data() + got, 0, buffer.size() - got);
        for (std::size_t i = 0; i < perRead && n <= count; ++i, ++n)
            each(n, std::span<const std::uint8_t>(buffer.data() + i * recordLength, recordLength));
    }
    disk.close(file.value);
    return err;
}

}  // namespace datconv
