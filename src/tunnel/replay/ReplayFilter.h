#pragma once

#include <array>
#include "common/ProtocolConstants.h"
#include <cstdint>

namespace tunnel {

// The sliding window of accepted transport counters of one keypair: the
// highest counter seen and a ring of 256 x 64 bits; counters up to 1984
// behind the highest are still accepted once. Not thread-safe: one receiver
// thread per keypair uses it.
class ReplayFilter
{
public:
    static constexpr std::uint64_t kWindow = 2048 - 64;

    void Init();
    // True when `counter` is below `limit`, inside the window and not seen
    // before (and marks it seen).
    bool ValidateCounter(std::uint64_t counter, std::uint64_t limit);

private:
    static constexpr std::uint64_t kWords = 256;
    std::uint64_t m_counter = 0;
    std::array<std::uint64_t, kWords> m_backtrack{};
};

} // namespace tunnel
