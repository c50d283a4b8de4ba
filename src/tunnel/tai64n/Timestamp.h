#pragma once

#include <array>
#include <cstdint>

#include "common/Clock.h"

namespace tunnel {

// The 12-byte TAI64N time that a handshake initiation carries: the TAI64
// label 2^62 + 10 + Unix seconds, then the nanoseconds with their low 24 bits
// cleared (so the exact sending time stays hidden), both big-endian.
struct Timestamp {
    std::array<std::uint8_t, 12> bytes{};

    static Timestamp Now(const Clock &clock);
    static Timestamp FromWallTime(WallTime time);
    // Byte-wise greater than `other`.
    bool After(const Timestamp &other) const;
};

} // namespace tunnel
