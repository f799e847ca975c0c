/*
 * Reads count fixed-length records from the start of a file in batches of whole records and hands
 * each to a callback in order, with its number from 1.
 */
#include "conversion/record_stream.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace datconv {

int readRecords(const std::string& name, std::size_t recordLength, std::int64_t count,
                const std::function<void(std::int64_t, std::span<const std::uint8_t>)>& each,
                std::int64_t* failedRecord) {
    *failedRecord = count > 0 ? 1 : 0;
    if (count <= 0) return 0;
    int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return errno;
    // Whole records per read, about 256 KiB.
    const std::size_t perRead = std::max<std::size_t>(1, (256 * 1024) / recordLength);
    // The spans given to each point into this buffer and the next batch overwrites them, so a
    // callback must copy what it keeps.
    std::vector<std::uint8_t> buffer(perRead * recordLength);
    bool atEnd = false;
    int err = 0;
    for (std::int64_t n = 1; n <= count && err == 0;) {
        std::size_t got = 0;
        while (!atEnd && got < buffer.size()) {
            ssize_t r = ::read(fd, buffer.data() + got, buffer.size() - got);
            if (r < 0 && errno == EINTR) continue;
            if (r < 0) {
                // The batch being filled is dropped whole: with 100-byte records, n = 1 and got =
                // 250, record 3 is reported and records 1 and 2 never reach each.
                err = errno;
                *failedRecord = n + static_cast<std::int64_t>(got / recordLength);
                break;
            }
            if (r == 0) atEnd = true;
            got += static_cast<std::size_t>(r);
        }
        if (err) break;
        // Completes a partial last record with zeros.
        std::memset(buffer.data() + got, 0, buffer.size() - got);
        for (std::size_t i = 0; i < perRead && n <= count; ++i, ++n)
            each(n, std::span<const std::uint8_t>(buffer.data() + i * recordLength, recordLength));
    }
    ::close(fd);
    return err;
}

}  // namespace datconv
