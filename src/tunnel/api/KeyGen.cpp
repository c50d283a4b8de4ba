#include "KeyGen.h"

#include <sodium.h>

#include <cerrno>
#include <cstdio>
#include <sys/random.h>

namespace tunnel {

namespace {

constexpr std::size_t kKeySize = crypto_scalarmult_curve25519_BYTES; // 32

std::string base64(const unsigned char *data, std::size_t size)
{
    std::string out(sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), data, size, sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1); // the encoder's terminating NUL
    return out;
}

bool ready()
{
    static const bool ok = sodium_init() >= 0;
    return ok;
}

} // namespace

bool KeyGen::systemRandom(unsigned char *buffer, std::size_t size)
{
    std::size_t done = 0;
    while (done < size) {
        const ssize_t got = getrandom(buffer + done, size - done, 0);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += static_cast<std::size_t>(got);
    }
    return true;
}

std::string KeyGen::priAndPubKey()
{
    return priAndPubKey(&KeyGen::systemRandom);
}

std::string KeyGen::priAndPubKey(const RandomSource &random)
{
    if (!ready() || !random)
        return {};
    unsigned char priv[kKeySize];
    unsigned char pub[kKeySize];
    if (!random(priv, sizeof priv)) {
        sodium_memzero(priv, sizeof priv);
        return {};
    }
    priv[0] &= 248;
    priv[31] = static_cast<unsigned char>((priv[31] & 127) | 64);
    std::string out;
    if (crypto_scalarmult_curve25519_base(pub, priv) == 0)
        out = base64(priv, sizeof priv) + "," + base64(pub, sizeof pub);
    sodium_memzero(priv, sizeof priv);
    return out;
}

std::string KeyGen::publicKey(const std::string &privateKeyBase64)
{
    if (!ready() || privateKeyBase64.empty())
        return {};
    unsigned char priv[kKeySize];
    std::size_t length = 0;
    const char *end = nullptr;
    const int rc = sodium_base642bin(priv, sizeof priv, privateKeyBase64.data(), privateKeyBase64.size(), nullptr,
                                     &length, &end, sodium_base64_VARIANT_ORIGINAL);
    std::string out;
    if (rc == 0 && length == kKeySize && end == privateKeyBase64.data() + privateKeyBase64.size()) {
        // The multiplication clamps its scalar itself.
        unsigned char pub[kKeySize];
        if (crypto_scalarmult_curve25519_base(pub, priv) == 0)
            out = base64(pub, sizeof pub);
    }
    sodium_memzero(priv, sizeof priv);
    return out;
}

std::string KeyGen::version()
{
    char text[64];
    std::snprintf(text, sizeof text, "Version:%s-%s", "0.0.20191012", "2.2");
    return text;
}

} // namespace tunnel
