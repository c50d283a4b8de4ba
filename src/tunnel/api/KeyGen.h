#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace tunnel {

// Curve25519 keys as the tunnel core hands them to its host: 32-byte keys in
// standard base64 with padding.
class KeyGen
{
public:
    // Fills the buffer with random bytes; false when it cannot.
    using RandomSource = std::function<bool(unsigned char *buffer, std::size_t size)>;

    // private + "," + public, or "" when no random bytes could be read. The
    // private key is clamped (byte 0 &= 248; byte 31 = (byte 31 & 127) | 64).
    static std::string priAndPubKey();
    static std::string priAndPubKey(const RandomSource &random);

    // The public key of a base64 private key, or "" when the text is not
    // standard base64 of exactly 32 bytes. An unclamped key gives the public
    // key of its clamped form.
    static std::string publicKey(const std::string &privateKeyBase64);

    // "Version:0.0.20191012-2.2".
    static std::string version();

    // The system's cryptographic random source (getrandom).
    static bool systemRandom(unsigned char *buffer, std::size_t size);
};

} // namespace tunnel
