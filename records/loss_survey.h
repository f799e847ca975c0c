// What the cleaning and cutting of the comm text would drop, counted record
// by record, in memory that does not grow with the number of records.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "records/record_layouts.h"

namespace datconv {

class LossSurvey {
public:
    enum Kind {
        controlCodes,  // bytes 1-31 made spaces
        tildeAndDelete,  // bytes 126-127 made spaces
        highBytes,  // bytes 128-255 made spaces
        positionsInNoLine,  // characters other than spaces at 99, 149, ..., 749, 799, 800
        textIndents,  // texts whose leading spaces go (the rest moves left)
        lineIndents,  // lines whose leading spaces go
        kindCount,
    };
    static constexpr std::size_t kFirstRecords = 5;

    struct Tally {
        std::int64_t count = 0;  // characters, texts or lines
        std::int64_t records = 0;  // records with at least one
        std::vector<std::int64_t> first;  // their first kFirstRecords numbers
    };

    // The text of comm.dat record recordNumber, as read (zero bytes past the
    // end of the file); records come in ascending order.
    void add(std::int64_t recordNumber, std::span<const std::uint8_t, kCommTextLength> text);

    const Tally& tally(Kind kind) const { return tallies_[kind]; }
    std::int64_t records() const { return records_; }
    std::int64_t recordsAffected() const { return recordsAffected_; }  // by any kind

private:
    std::array<Tally, kindCount> tallies_{};
    std::int64_t records_ = 0;
    std::int64_t recordsAffected_ = 0;
};

}  // namespace datconv
