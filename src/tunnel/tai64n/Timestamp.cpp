#include "tai64n/Timestamp.h"

#include <cstring>

namespace tunnel {

Timestamp Timestamp::Now(const Clock &clock)
{
    return FromWallTime(clock.wallNow());
}

Timestamp Timestamp::FromWallTime(WallTime time)
{
    const auto since = std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
    const std::int64_t seconds = since / 1'000'000'000;
    const std::uint32_t nanos = static_cast<std::uint32_t>(since % 1'000'000'000) & 0xFF000000u;
    const std::uint64_t label = (std::uint64_t(1) << 62) + 10 + static_cast<std::uint64_t>(seconds);
    Timestamp out;
    for (int i = 0; i < 8; ++i)
        out.bytes[i] = static_cast<std::uint8_t>(label >> (56 - 8 * i));
    for (int i = 0; i < 4; ++i)
        out.bytes[8 + i] = static_cast<std::uint8_t>(nanos >> (24 - 8 * i));
    return out;
}

bool Timestamp::After(const Timestamp &other) const
{
    return std::memcmp(bytes.data(), other.bytes.data(), bytes.size()) > 0;
}

} // namespace tunnel
