/*
 * Marks each accepted counter as one bit in a ring of words, clearing words as the highest counter
 * advances.
 */
#include "replay/ReplayFilter.h"

#include <algorithm>

namespace tunnel {

void ReplayFilter::Init()
{
    m_counter = 0;
    m_backtrack.fill(0);
}

bool ReplayFilter::ValidateCounter(std::uint64_t counter, std::uint64_t limit)
{
    if (counter >= limit)
        return false;
    const std::uint64_t word = counter / 64;
    if (counter > m_counter) {
        const std::uint64_t current = m_counter / 64;
        // Words entered anew may hold bits of an earlier lap: going from 10 to 200 clears words 1
        // to 3. One full lap is the most needed.
        const std::uint64_t diff = std::min(word - current, kWords);
        for (std::uint64_t i = 1; i <= diff; ++i)
            m_backtrack[(current + i) % kWords] = 0;
        m_counter = counter;
    } else if (m_counter - counter > kWindow) {
        return false;
    }
    const std::uint64_t bit = std::uint64_t(1) << (counter % 64);
    std::uint64_t &slot = m_backtrack[word % kWords];
    const bool fresh = (slot & bit) == 0;
    slot |= bit;
    return fresh;
}

} // namespace tunnel
