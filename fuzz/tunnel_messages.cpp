// Fuzz target: every datagram the tunnel engine parses. The input is taken as
// a datagram from the network and goes through the engine's sorting, the
// message parsers, the MAC checks and the handshake's consume operations
// (with MAC1 made valid when the first byte asks for it, so the Noise code
// is reached), a transport open with a live keypair, the inner packet
// checks and the replay window.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "common/Crypto.h"
#include "common/Clock.h"
#include "device/CookieChecker.h"
#include "device/Device.h"
#include "device/Messages.h"
#include "device/SetOperation.h"
#include "replay/ReplayFilter.h"

using namespace tunnel;

namespace {

std::string base64Of(const crypto::Key &key)
{
    static const char table[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < key.size(); i += 3) {
        const std::uint32_t v = key[i] << 16 | (i + 1 < key.size() ? key[i + 1] << 8 : 0)
            | (i + 2 < key.size() ? key[i + 2] : 0);
        out += table[v >> 18 & 63];
        out += table[v >> 12 & 63];
        out += i + 1 < key.size() ? table[v >> 6 & 63] : '=';
        out += i + 2 < key.size() ? table[v & 63] : '=';
    }
    return out;
}

struct Fixture {
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    crypto::Key own{}, their{};
    std::unique_ptr<Device> device;
    std::shared_ptr<Keypair> keypair = std::make_shared<Keypair>();
    UdpAddress source;

    Fixture()
    {
        crypto::init();
        own = crypto::hash({crypto::Bytes(reinterpret_cast<const std::uint8_t *>("fuzz own"), 8)});
        their = crypto::hash({crypto::Bytes(reinterpret_cast<const std::uint8_t *>("fuzz their"), 10)});
        device = Device::NewDevice(nullptr, optionsWith(clock));
        SetOperation(*device, {"own_private=" + base64Of(own), "own_public=" + base64Of(crypto::x25519Base(own)),
                               "their_public=" + base64Of(crypto::x25519Base(their)), "allowed_ip=0.0.0.0/0"});
        keypair->receive = crypto::hash({own});
        std::string error;
        ParseUDPEndpoint("192.0.2.1:51820", source, error);
    }
};

Fixture &fixture()
{
    static Fixture f;
    return f;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Fixture &f = fixture();
    if (size > MaxMessageSize)
        size = MaxMessageSize;
    std::vector<std::uint8_t> datagram(data, data + size);
    const std::uint32_t type = datagramType(datagram);
    if (!acceptedSize(type, datagram.size()))
        return 0;

    if ((type == MessageInitiationType || type == MessageResponseType) && size > 32 && (datagram[size - 1] & 1)) {
        // Make MAC1 valid so that the handshake code itself is fuzzed.
        const auto mac1 = crypto::mac(mac1KeyOf(crypto::x25519Base(f.own)), {datagram.data(), size - 32});
        std::memcpy(datagram.data() + size - 32, mac1.data(), mac1.size());
    }
    switch (type) {
    case MessageInitiationType:
    case MessageResponseType:
    case MessageCookieReplyType: {
        MessageBuffer *buffer = f.device->receiveBuffers().Get();
        std::memcpy(buffer->data.data(), datagram.data(), size);
        f.device->handleHandshakeMessage(QueueHandshakeElement{type, size, f.source, buffer});
        f.device->receiveBuffers().Put(buffer);
        MessageCookieReply reply;
        if (MessageCookieReply::parse(datagram, reply))
            f.device->peer()->cookieGenerator.ConsumeReply(reply);
        f.clock->advance(std::chrono::milliseconds(30));
        break;
    }
    case MessageTransportType: {
        MessageBuffer buffer;
        std::memcpy(buffer.data.data(), datagram.data(), size);
        QueueInboundElement element;
        element.buffer = &buffer;
        element.length = size;
        element.keypair = f.keypair;
        int version = 0;
        if (f.device->decrypt(element))
            innerPacketLength(element.packet(), version);
        // The inner checks on unauthenticated bytes too: they must hold for any input.
        innerPacketLength({datagram.data() + 16, size - 16}, version);
        ReplayFilter filter;
        filter.Init();
        for (std::size_t i = 8; i + 8 <= size; i += 8)
            filter.ValidateCounter(readLE64(datagram.data() + i), RejectAfterMessages);
        element.buffer = nullptr;
        break;
    }
    default:
        break;
    }
    return 0;
}
