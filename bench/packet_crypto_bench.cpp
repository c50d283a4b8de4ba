// What sealing and opening one full-sized transport packet costs on this CPU,
// against the cipher's bare stream rate. Every WireGuard packet has its own
// nonce and so its own Poly1305 key; the key setup and the last partial
// blocks are paid per packet, and no library can spread them over a stream.
//   PacketSeal / PacketOpen: the engine's own calls, a new nonce each time.
//   LibsodiumSeal: the same construction in libsodium, for comparison.
//   OpenSslStreamRate: one key and nonce, bytes streamed through the cipher
//     (what `openssl speed` reports): the ceiling no packet path reaches.
#include <benchmark/benchmark.h>

#include <openssl/evp.h>
#include <sodium.h>

#include <cstdint>
#include <vector>

#include "common/Crypto.h"

namespace {

using tunnel::crypto::Key;

constexpr std::size_t kPayload = 1436; // a full segment of a 1,500-byte path, padded

Key someKey()
{
    Key key{};
    for (std::size_t i = 0; i < key.size(); ++i)
        key[i] = static_cast<std::uint8_t>(i * 7 + 1);
    return key;
}

void PacketSeal(benchmark::State &state)
{
    tunnel::crypto::init();
    const Key key = someKey();
    std::vector<std::uint8_t> buffer(kPayload + tunnel::crypto::kTagSize, 0x5a);
    std::uint64_t counter = 0;
    for (auto _ : state) {
        tunnel::crypto::seal(buffer.data(), key, counter++, {buffer.data(), kPayload}, {});
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPayload));
}

void PacketOpen(benchmark::State &state)
{
    tunnel::crypto::init();
    const Key key = someKey();
    std::vector<std::uint8_t> sealed(kPayload + tunnel::crypto::kTagSize, 0x5a);
    tunnel::crypto::seal(sealed.data(), key, 1, {sealed.data(), kPayload}, {});
    std::vector<std::uint8_t> out(kPayload);
    for (auto _ : state) {
        if (!tunnel::crypto::open(out.data(), key, 1, sealed, {}))
            state.SkipWithError("open failed");
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPayload));
}

void LibsodiumSeal(benchmark::State &state)
{
    if (sodium_init() < 0) {
        state.SkipWithError("libsodium did not start");
        return;
    }
    const Key key = someKey();
    std::vector<std::uint8_t> buffer(kPayload + tunnel::crypto::kTagSize, 0x5a);
    std::uint8_t nonce[12] = {};
    std::uint64_t counter = 0;
    for (auto _ : state) {
        ++counter;
        for (int i = 0; i < 8; ++i)
            nonce[4 + i] = static_cast<std::uint8_t>(counter >> (8 * i));
        crypto_aead_chacha20poly1305_ietf_encrypt_detached(buffer.data(), buffer.data() + kPayload, nullptr,
                                                           buffer.data(), kPayload, nullptr, 0, nullptr, nonce,
                                                           key.data());
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPayload));
}

void OpenSslStreamRate(benchmark::State &state)
{
    EVP_CIPHER *cipher = EVP_CIPHER_fetch(nullptr, "ChaCha20-Poly1305", nullptr);
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    const Key key = someKey();
    const std::uint8_t nonce[12] = {};
    if (!cipher || !ctx || EVP_EncryptInit_ex2(ctx, cipher, key.data(), nonce, nullptr) != 1) {
        state.SkipWithError("OpenSSL has no ChaCha20-Poly1305");
    } else {
        std::vector<std::uint8_t> buffer(kPayload, 0x5a);
        int length = 0;
        for (auto _ : state) {
            EVP_EncryptUpdate(ctx, buffer.data(), &length, buffer.data(), static_cast<int>(kPayload));
            benchmark::DoNotOptimize(buffer.data());
        }
        state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPayload));
    }
    EVP_CIPHER_CTX_free(ctx);
    EVP_CIPHER_free(cipher);
}

} // namespace

BENCHMARK(PacketSeal);
BENCHMARK(PacketOpen);
BENCHMARK(LibsodiumSeal);
BENCHMARK(OpenSslStreamRate);

BENCHMARK_MAIN();
