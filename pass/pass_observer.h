// What a conversion pass tells whoever shows its progress.
#pragma once

#include <cstdint>

namespace datconv {

// Progress points of a pass, all called on the pass's own thread.
class PassObserver {
public:
    virtual ~PassObserver() = default;
    // Before any file is touched.
    virtual void passStarted() = 0;
    // At the start of each record, before anything of it is read.
    virtual void recordStarted(std::int16_t recordNumber, std::int16_t recordCount) = 0;
    // Once both input records are read and the comm text is cleaned.
    virtual void recordLoaded(std::int16_t recordNumber, std::int16_t recordCount) = 0;
    // After the old files have been replaced.
    virtual void passFinished() = 0;
};

}  // namespace datconv
