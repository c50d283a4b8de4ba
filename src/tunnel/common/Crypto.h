#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>

// The primitives of the WireGuard construction, thin wrappers over libsodium
// (X25519, XChaCha20-Poly1305, random bytes), OpenSSL (ChaCha20-Poly1305, the
// data path's cipher, with libsodium in reserve) and libb2 (BLAKE2s). HMAC and
// the key derivation are built here on BLAKE2s-256. Every function is
// thread-safe; the only state is one reusable cipher context per thread.
namespace tunnel::crypto {

using Bytes = std::span<const std::uint8_t>;
using Key = std::array<std::uint8_t, 32>;

constexpr std::size_t kKeySize = 32;
constexpr std::size_t kHashSize = 32;
constexpr std::size_t kTagSize = 16;
constexpr std::size_t kMacSize = 16;
constexpr std::size_t kXNonceSize = 24;

// Must run once before any other function (idempotent, thread-safe).
bool init();

// BLAKE2s-256 of the concatenation of the parts.
Key hash(std::initializer_list<Bytes> parts);
// BLAKE2s with a 16-byte digest keyed with a 32-byte (or 16-byte) key.
std::array<std::uint8_t, kMacSize> mac(Bytes key, Bytes data);
// HMAC (RFC 2104) over BLAKE2s-256; the key may be any length.
Key hmac(Bytes key, std::initializer_list<Bytes> parts);
// The WireGuard key derivation: t0 = HMAC(key, input), t1 = HMAC(t0, 1),
// t2 = HMAC(t0, t1 || 2), t3 = HMAC(t0, t2 || 3). Writes `count` (1 to 3)
// outputs; t0 is wiped.
void kdf(Bytes key, Bytes input, std::size_t count, Key *t1, Key *t2 = nullptr, Key *t3 = nullptr);

// X25519 of a private key (clamped inside) and a public key. False when the
// result is all zero (a low-order point); the output then is zero.
bool x25519(Key &out, const Key &privateKey, const Key &publicKey);
Key x25519Base(const Key &privateKey);
// A new clamped private key from the system's secure random source.
bool newPrivateKey(Key &out);

// ChaCha20-Poly1305 (RFC 8439) with a 96-bit nonce of 4 zero bytes and a
// 64-bit little-endian counter. `out` receives text.size() + 16 bytes and may
// be the same memory as `text`.
void seal(std::uint8_t *out, const Key &key, std::uint64_t counter, Bytes text, Bytes ad);
// Opens `box` (ciphertext || tag) into `out` (box.size() - 16 bytes, may be
// the same memory). False when the box is shorter than a tag or the tag fails.
bool open(std::uint8_t *out, const Key &key, std::uint64_t counter, Bytes box, Bytes ad);
// The same with the whole 12-byte nonce given (for the known-answer tests).
void sealNonce(std::uint8_t *out, const Key &key, const std::uint8_t nonce[12], Bytes text, Bytes ad);
bool openNonce(std::uint8_t *out, const Key &key, const std::uint8_t nonce[12], Bytes box, Bytes ad);

// XChaCha20-Poly1305 with a 24-byte nonce.
void xseal(std::uint8_t *out, const Key &key, const std::uint8_t nonce[kXNonceSize], Bytes text, Bytes ad);
bool xopen(std::uint8_t *out, const Key &key, const std::uint8_t nonce[kXNonceSize], Bytes box, Bytes ad);

bool randomBytes(void *buffer, std::size_t size);
// Constant-time comparison of two equally long byte strings.
bool equal(Bytes a, Bytes b);
bool isZero(Bytes a);
void wipe(void *data, std::size_t size);
template <typename T> void wipe(T &value) { wipe(&value, sizeof value); }

} // namespace tunnel::crypto
