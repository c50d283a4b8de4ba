#include "IntBytes.h"

namespace tunnel {

IntFromBytes BytesToIntS(std::span<const std::uint8_t> bytes)
{
    IntFromBytes result;
    switch (bytes.size()) {
    case 1:
        result.value = static_cast<std::int8_t>(bytes[0]);
        break;
    case 2:
        result.value = static_cast<std::int16_t>(static_cast<std::uint16_t>((bytes[0] << 8) | bytes[1]));
        break;
    case 3:
    case 4: {
        std::uint32_t word = 0;
        for (std::uint8_t byte : bytes)
            word = (word << 8) | byte;
        result.value = static_cast<std::int32_t>(word);
        break;
    }
    default:
        result.error = "BytesToInt bytes lenth is invaild!";
    }
    return result;
}

BytesFromInt IntToBytes(std::int64_t n, int width)
{
    BytesFromInt result;
    switch (width) {
    case 1: result.size = 1; break;
    case 2: result.size = 2; break;
    case 3:
    case 4: result.size = 4; break;
    default:
        result.error = "IntToBytes b param is invaild";
        return result;
    }
    const auto bits = static_cast<std::uint64_t>(n);
    for (std::size_t i = 0; i < result.size; ++i)
        result.data[i] = static_cast<std::uint8_t>(bits >> (8 * (result.size - 1 - i)));
    return result;
}

} // namespace tunnel
