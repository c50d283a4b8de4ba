// Feeds outside bytes to the two parsers the relays run on what a server
// sends: the stream frame decoder (in reads of varying size) and a KCP
// session's datagram input, followed by a flush and a receive.
#include "transport/StreamFrame.h"
#include "transport/kcp/Kcp.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

using namespace tunnel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    auto decoder = std::make_unique<StreamFrame::Decoder>();
    std::size_t at = 0;
    while (at < size) {
        std::size_t chunk = 1 + data[at] % 64;
        auto space = decoder->space();
        std::size_t n = std::min({chunk, size - at, space.size()});
        std::copy(data + at, data + at + n, space.begin());
        decoder->commit(n);
        at += n;
        std::span<const std::uint8_t> datagram;
        StreamFrame::Decoder::Result result;
        while ((result = decoder->next(datagram)) == StreamFrame::Decoder::Result::Datagram)
            if (datagram.size() < 4 || datagram.size() > StreamFrame::kMaxDatagram || datagram[2] || datagram[3])
                __builtin_trap();
        if (result == StreamFrame::Decoder::Result::Corrupt)
            break;
    }

    std::uint32_t conv = size >= 4 ? (data[0] | (data[1] << 8) | (data[2] << 16) | (std::uint32_t(data[3]) << 24)) : 1;
    Kcp kcp(conv, [](std::span<const std::uint8_t> out) {
        if (out.size() > 1400)
            __builtin_trap();
    });
    kcp.update(0);
    kcp.input(std::span<const std::uint8_t>(data, size));
    kcp.update(200);
    std::vector<std::uint8_t> message;
    while (kcp.receive(message) == Kcp::Error::None) {
    }
    kcp.update(10000);
    return 0;
}
