#include "device/SetOperation.h"

#include <arpa/inet.h>
#include <cstring>
#include <sodium.h>
#include <unistd.h>

#include "device/Device.h"

namespace tunnel {

std::string loadExactBase64(const std::string &text, crypto::Key &out)
{
    crypto::init();
    std::uint8_t decoded[64];
    std::size_t length = 0;
    const char *end = nullptr;
    if (sodium_base642bin(decoded, sizeof decoded, text.data(), text.size(), nullptr, &length, &end,
                          sodium_base64_VARIANT_ORIGINAL)
            != 0
        || end != text.data() + text.size()) {
        crypto::wipe(decoded);
        return "illegal base64 data";
    }
    if (length != out.size()) {
        crypto::wipe(decoded);
        return "Hex string does not fit the slice";
    }
    std::memcpy(out.data(), decoded, out.size());
    crypto::wipe(decoded);
    return {};
}

namespace {

// "10.0.0.0/8", "::/0" to address bytes and prefix length.
std::string parsePrefix(const std::string &text, std::uint8_t ip[16], std::size_t &size, std::uint8_t &cidr)
{
    const std::size_t slash = text.find('/');
    if (slash == std::string::npos)
        return "invalid CIDR address: " + text;
    const std::string address = text.substr(0, slash);
    const std::string bits = text.substr(slash + 1);
    if (inet_pton(AF_INET, address.c_str(), ip) == 1)
        size = 4;
    else if (inet_pton(AF_INET6, address.c_str(), ip) == 1)
        size = 16;
    else
        return "invalid CIDR address: " + text;
    if (bits.empty() || bits.size() > 3 || bits.find_first_not_of("0123456789") != std::string::npos
        || std::stoul(bits) > size * 8)
        return "invalid CIDR address: " + text;
    cidr = static_cast<std::uint8_t>(std::stoul(bits));
    return {};
}

std::string parseKeepalive(const std::string &text, std::uint16_t &out)
{
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
        return "strconv.ParseUint: parsing \"" + text + "\": invalid syntax";
    if (text.size() > 5 || std::stoul(text) > 65535)
        return "strconv.ParseUint: parsing \"" + text + "\": value out of range";
    out = static_cast<std::uint16_t>(std::stoul(text));
    return {};
}

} // namespace

std::string SetOperation(Device &device, const std::vector<std::string> &lines)
{
    std::shared_ptr<Peer> current;
    for (const std::string &line : lines) {
        const std::size_t equals = line.find('=');
        if (equals == std::string::npos)
            return "Failed to unmarshal:" + line;
        const std::string key = line.substr(0, equals);
        const std::string value = line.substr(equals + 1);

        if (key == "own_private") {
            crypto::Key privateKey;
            if (std::string error = loadExactBase64(value, privateKey); !error.empty())
                return "Failed to set own_private:" + error;
            device.SetPrivateKey(privateKey);
            crypto::wipe(privateKey);
        } else if (key == "own_public") {
            crypto::Key publicKey;
            if (std::string error = loadExactBase64(value, publicKey); !error.empty())
                return "Failed to get peer by public_key:" + error;
            crypto::Key privateKey = device.privateKey();
            const bool mismatch = !crypto::isZero(privateKey) && crypto::x25519Base(privateKey) != publicKey;
            crypto::wipe(privateKey);
            if (mismatch)
                return "Failed to get peer by public_key:public key does not match own_private";
            device.SetPublicKey(publicKey);
        } else if (key == "their_public") {
            crypto::Key publicKey;
            if (std::string error = loadExactBase64(value, publicKey); !error.empty())
                return "Failed to get peer by public_key:" + error;
            std::shared_ptr<Peer> existing = device.peer();
            bool same = false;
            if (existing) {
                std::shared_lock hs(existing->handshake.mutex);
                same = existing->handshake.remoteStatic == publicKey;
            }
            current = same ? existing : device.NewPeer(publicKey);
            if (!current)
                return "Failed to create new peer:no peer";
        } else if (key == "endpoint") {
            UdpAddress address;
            std::string error;
            if (!ParseUDPEndpoint(value, address, error))
                return "Failed to set endpoint:" + error;
            if (!current)
                current = device.peer();
            if (!current)
                return "Failed to set endpoint:no peer";
            {
                std::unique_lock guard(current->lock);
                current->endpoint = address;
            }
            device.setSavedEndpoint(value);
            const int fd = device.createUDPConn(address, error);
            if (fd < 0)
                return "Failed to set udp conn:" + error;
            if (!device.options().useRelay && device.options().events.socketOpened)
                device.options().events.socketOpened(fd);
            else
                ::close(fd);
        } else if (key == "allowed_ip") {
            std::uint8_t ip[16] = {};
            std::size_t size = 0;
            std::uint8_t cidr = 0;
            if (std::string error = parsePrefix(value, ip, size, cidr); !error.empty())
                return "Failed to set allowed_ip:" + error;
            if (!current)
                return "Failed to set allowed_ip:no peer";
            if (std::string error = device.allowedips().Insert(ip, size, cidr, current); !error.empty())
                return "Failed to set allowed_ip:" + error;
        } else if (key == "persistent_keepalive_interval") {
            std::uint16_t seconds = 0;
            if (std::string error = parseKeepalive(value, seconds); !error.empty())
                return "Failed to set persistent_keepalive_interval:" + error;
            if (!current)
                return "Failed to set persistent_keepalive_interval:no peer";
            const std::uint16_t old = current->persistentKeepaliveInterval.exchange(seconds);
            if (old == 0 && seconds != 0)
                current->SendKeepalive();
        } else {
            return "Invalid UAPI key (device configuration):" + line;
        }
    }
    return {};
}

} // namespace tunnel
