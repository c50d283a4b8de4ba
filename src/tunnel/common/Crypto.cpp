#include "common/Crypto.h"

#include <blake2.h>
#include <openssl/evp.h>
#include <sodium.h>

#include <cstring>

namespace tunnel::crypto {

namespace {

constexpr std::size_t kBlockSize = 64; // BLAKE2s block size, used by HMAC

void nonceOf(std::uint8_t nonce[12], std::uint64_t counter)
{
    std::memset(nonce, 0, 4);
    for (int i = 0; i < 8; ++i)
        nonce[4 + i] = static_cast<std::uint8_t>(counter >> (8 * i));
}

} // namespace

bool init()
{
    static const bool ok = sodium_init() >= 0;
    return ok;
}

Key hash(std::initializer_list<Bytes> parts)
{
    blake2s_state state;
    blake2s_init(&state, kHashSize);
    for (const Bytes &part : parts)
        blake2s_update(&state, part.data(), part.size());
    Key out;
    blake2s_final(&state, out.data(), out.size());
    wipe(state);
    return out;
}

std::array<std::uint8_t, kMacSize> mac(Bytes key, Bytes data)
{
    std::array<std::uint8_t, kMacSize> out;
    blake2s_state state;
    blake2s_init_key(&state, out.size(), key.data(), key.size());
    blake2s_update(&state, data.data(), data.size());
    blake2s_final(&state, out.data(), out.size());
    wipe(state);
    return out;
}

Key hmac(Bytes key, std::initializer_list<Bytes> parts)
{
    std::uint8_t block[kBlockSize] = {};
    if (key.size() > kBlockSize) {
        const Key shortKey = hash({key});
        std::memcpy(block, shortKey.data(), shortKey.size());
    } else {
        std::memcpy(block, key.data(), key.size());
    }
    std::uint8_t pad[kBlockSize];
    for (std::size_t i = 0; i < kBlockSize; ++i)
        pad[i] = block[i] ^ 0x36;
    blake2s_state state;
    blake2s_init(&state, kHashSize);
    blake2s_update(&state, pad, sizeof pad);
    for (const Bytes &part : parts)
        blake2s_update(&state, part.data(), part.size());
    Key inner;
    blake2s_final(&state, inner.data(), inner.size());
    for (std::size_t i = 0; i < kBlockSize; ++i)
        pad[i] = block[i] ^ 0x5c;
    Key out = hash({Bytes(pad, sizeof pad), inner});
    wipe(block);
    wipe(pad);
    wipe(inner);
    wipe(state);
    return out;
}

void kdf(Bytes key, Bytes input, std::size_t count, Key *t1, Key *t2, Key *t3)
{
    Key t0 = hmac(key, {input});
    const std::uint8_t one = 1, two = 2, three = 3;
    Key a = hmac(t0, {Bytes(&one, 1)});
    if (count >= 2) {
        Key b = hmac(t0, {a, Bytes(&two, 1)});
        if (count >= 3)
            *t3 = hmac(t0, {b, Bytes(&three, 1)});
        *t2 = b;
        wipe(b);
    }
    *t1 = a;
    wipe(a);
    wipe(t0);
}

bool x25519(Key &out, const Key &privateKey, const Key &publicKey)
{
    if (crypto_scalarmult_curve25519(out.data(), privateKey.data(), publicKey.data()) != 0) {
        out.fill(0);
        return false;
    }
    return true;
}

Key x25519Base(const Key &privateKey)
{
    Key out{};
    crypto_scalarmult_curve25519_base(out.data(), privateKey.data());
    return out;
}

bool newPrivateKey(Key &out)
{
    if (!randomBytes(out.data(), out.size()))
        return false;
    out[0] &= 248;
    out[31] = static_cast<std::uint8_t>((out[31] & 127) | 64);
    return true;
}

namespace {

// ChaCha20-Poly1305 of the data path goes through OpenSSL's EVP interface,
// whose vectorised code seals and opens about twice as fast as libsodium's on
// the same core; the bytes are the same (RFC 8439). Each thread keeps one
// cipher context, set up once, so nothing is allocated per packet. Where
// OpenSSL cannot provide the cipher, libsodium does the work.
class AeadContext
{
public:
    static EVP_CIPHER_CTX *forThread()
    {
        thread_local AeadContext context;
        return context.m_ctx;
    }

private:
    AeadContext()
    {
        static EVP_CIPHER *const cipher = EVP_CIPHER_fetch(nullptr, "ChaCha20-Poly1305", nullptr);
        if (!cipher)
            return;
        m_ctx = EVP_CIPHER_CTX_new();
        if (m_ctx && EVP_CipherInit_ex2(m_ctx, cipher, nullptr, nullptr, 1, nullptr) != 1) {
            EVP_CIPHER_CTX_free(m_ctx);
            m_ctx = nullptr;
        }
    }
    ~AeadContext() { EVP_CIPHER_CTX_free(m_ctx); } // also wipes the key schedule
    AeadContext(const AeadContext &) = delete;
    AeadContext &operator=(const AeadContext &) = delete;

    EVP_CIPHER_CTX *m_ctx = nullptr;
};

bool evpSeal(EVP_CIPHER_CTX *ctx, std::uint8_t *out, const Key &key, const std::uint8_t nonce[12], Bytes text,
             Bytes ad)
{
    int length = 0;
    if (EVP_CipherInit_ex2(ctx, nullptr, key.data(), nonce, 1, nullptr) != 1)
        return false;
    if (!ad.empty() && EVP_CipherUpdate(ctx, nullptr, &length, ad.data(), static_cast<int>(ad.size())) != 1)
        return false;
    if (!text.empty() && EVP_CipherUpdate(ctx, out, &length, text.data(), static_cast<int>(text.size())) != 1)
        return false;
    return EVP_CipherFinal_ex(ctx, out + text.size(), &length) == 1
        && EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, static_cast<int>(kTagSize), out + text.size()) == 1;
}

// -1: OpenSSL could not run; 0: the tag failed; 1: opened.
int evpOpen(EVP_CIPHER_CTX *ctx, std::uint8_t *out, const Key &key, const std::uint8_t nonce[12], Bytes box,
            Bytes ad)
{
    const std::size_t n = box.size() - kTagSize;
    std::uint8_t tag[kTagSize];
    std::memcpy(tag, box.data() + n, kTagSize); // `out` may overwrite the box
    int length = 0;
    if (EVP_CipherInit_ex2(ctx, nullptr, key.data(), nonce, 0, nullptr) != 1
        || EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_TAG, static_cast<int>(kTagSize), tag) != 1)
        return -1;
    if (!ad.empty() && EVP_CipherUpdate(ctx, nullptr, &length, ad.data(), static_cast<int>(ad.size())) != 1)
        return -1;
    if (n > 0 && EVP_CipherUpdate(ctx, out, &length, box.data(), static_cast<int>(n)) != 1)
        return -1;
    if (EVP_CipherFinal_ex(ctx, out + n, &length) == 1)
        return 1;
    // The tag is checked last: what was deciphered is not to be seen.
    wipe(out, n);
    return 0;
}

} // namespace

void sealNonce(std::uint8_t *out, const Key &key, const std::uint8_t nonce[12], Bytes text, Bytes ad)
{
    if (EVP_CIPHER_CTX *ctx = AeadContext::forThread(); ctx && evpSeal(ctx, out, key, nonce, text, ad))
        return;
    crypto_aead_chacha20poly1305_ietf_encrypt_detached(out, out + text.size(), nullptr, text.data(), text.size(),
                                                       ad.data(), ad.size(), nullptr, nonce, key.data());
}

bool openNonce(std::uint8_t *out, const Key &key, const std::uint8_t nonce[12], Bytes box, Bytes ad)
{
    if (box.size() < kTagSize)
        return false;
    if (EVP_CIPHER_CTX *ctx = AeadContext::forThread()) {
        const int opened = evpOpen(ctx, out, key, nonce, box, ad);
        if (opened >= 0)
            return opened == 1;
        if (out == box.data())
            return false; // the box may already be overwritten
    }
    const std::size_t n = box.size() - kTagSize;
    return crypto_aead_chacha20poly1305_ietf_decrypt_detached(out, nullptr, box.data(), n, box.data() + n, ad.data(),
                                                              ad.size(), nonce, key.data())
        == 0;
}

void seal(std::uint8_t *out, const Key &key, std::uint64_t counter, Bytes text, Bytes ad)
{
    std::uint8_t nonce[12];
    nonceOf(nonce, counter);
    sealNonce(out, key, nonce, text, ad);
}

bool open(std::uint8_t *out, const Key &key, std::uint64_t counter, Bytes box, Bytes ad)
{
    std::uint8_t nonce[12];
    nonceOf(nonce, counter);
    return openNonce(out, key, nonce, box, ad);
}

void xseal(std::uint8_t *out, const Key &key, const std::uint8_t nonce[kXNonceSize], Bytes text, Bytes ad)
{
    crypto_aead_xchacha20poly1305_ietf_encrypt_detached(out, out + text.size(), nullptr, text.data(), text.size(),
                                                        ad.data(), ad.size(), nullptr, nonce, key.data());
}

bool xopen(std::uint8_t *out, const Key &key, const std::uint8_t nonce[kXNonceSize], Bytes box, Bytes ad)
{
    if (box.size() < kTagSize)
        return false;
    const std::size_t n = box.size() - kTagSize;
    return crypto_aead_xchacha20poly1305_ietf_decrypt_detached(out, nullptr, box.data(), n, box.data() + n, ad.data(),
                                                               ad.size(), nonce, key.data())
        == 0;
}

bool randomBytes(void *buffer, std::size_t size)
{
    if (!init())
        return false;
    if (size > 0)
        randombytes_buf(buffer, size);
    return true;
}

bool equal(Bytes a, Bytes b)
{
    return a.size() == b.size() && sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

bool isZero(Bytes a)
{
    return sodium_is_zero(a.data(), a.size()) == 1;
}

void wipe(void *data, std::size_t size)
{
    sodium_memzero(data, size);
}

} // namespace tunnel::crypto
