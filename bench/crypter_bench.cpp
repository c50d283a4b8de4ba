// Reply payload decryption against the bare RSA private-key operations its
// blocks need. Budget: decryption of a payload within 1.2x of those operations.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QString>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <nlohmann/json.hpp>

#include "QVCrypter.h"

namespace {

// The key pair and one encrypted payload, held both as hex and as bytes, so that the whole
// decryption and the bare RSA operations work on the same blocks.
struct Fixture
{
    QString privatePem;
    QString publicPem;
    QString hex;          // the payload as the service sends it
    QByteArray cipher;    // the same blocks as bytes
    int blocks = 0;

    explicit Fixture(size_t lines)
    {
        // A 1024-bit key makes every cipher block 128 bytes long; the block count below and the
        // buffer and stride in BM_RawRsaBlocks rest on that size.
        EVP_PKEY *key = EVP_RSA_gen(1024);
        BIO *priv = BIO_new(BIO_s_mem());
        BIO *pub = BIO_new(BIO_s_mem());
        PEM_write_bio_PrivateKey_traditional(priv, key, nullptr, nullptr, 0, nullptr, nullptr);
        PEM_write_bio_PUBKEY(pub, key);
        char *data = nullptr;
        long n = BIO_get_mem_data(priv, &data);
        // data points into the BIO's own memory and has no terminating zero, so the text is copied
        // by length before BIO_free.
        privatePem = QString::fromLatin1(data, int(n));
        n = BIO_get_mem_data(pub, &data);
        publicPem = QString::fromLatin1(data, int(n));
        BIO_free(priv);
        BIO_free(pub);
        EVP_PKEY_free(key);

        // A line list: the typical larger reply.
        nlohmann::json list = nlohmann::json::array();
        for (size_t i = 0; i < lines; ++i)
            list.push_back({{"id", i}, {"name", "上海-东京 " + std::to_string(i)}, {"host", "203.0.113." + std::to_string(i)},
                            {"port", 1194}, {"ping", "35ms"}, {"user", "u" + std::to_string(i)}, {"type", 1}});
        const std::string json = nlohmann::json{{"list", list}}.dump();
        hex = *rsaEncryptBlocksHex(publicPem, QByteArray::fromStdString(json));
        cipher = *QVCrypter::convertHexStrToData(hex);
        // 1,280 cipher bytes, for example, are 10 blocks.
        blocks = int(cipher.size() / 128);
    }
};

// The first call makes all three fixtures, whichever is asked for, so it has to stay outside the
// timed loops. Sizes are rounded to a fixture: 2 to 20 give the 20-line one, anything above gives
// the 200-line one.
const Fixture &fixture(size_t lines)
{
    static const Fixture small(1);
    static const Fixture typical(20);
    static const Fixture large(200);
    return lines <= 1 ? small : lines <= 20 ? typical : large;
}

void BM_DecryptPayload(benchmark::State &state)
{
    const Fixture &f = fixture(size_t(state.range(0)));
    QVCrypter crypter(QVCrypter::setPublicKey(f.publicPem, f.privatePem));
    for (auto _ : state) {
        QString plain = crypter.qvDecryptWithString(f.hex);
        benchmark::DoNotOptimize(plain);
    }
    state.counters["blocks"] = f.blocks;
    // The rate is blocks per second and kInvert turns it into seconds per block: 10 blocks in
    // 1,000 iterations taking 2 s are 5,000 a second, so 0.0002 s, which the console prints as
    // 200u.
    state.counters["per_block_us"] = benchmark::Counter(double(f.blocks) * double(state.iterations()),
                                                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert,
                                                         benchmark::Counter::OneK::kIs1000);
}

// The floor: one RSA-1024 private-key operation per block, nothing else.
void BM_RawRsaBlocks(benchmark::State &state)
{
    const Fixture &f = fixture(size_t(state.range(0)));
    const QByteArray pem = f.privatePem.toLatin1();
    // The BIO reads straight from pem without a copy, so pem has to outlive it.
    BIO *bio = BIO_new_mem_buf(pem.constData(), int(pem.size()));
    EVP_PKEY *key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr);
    // Set up once for all blocks, which keeps the setup out of the measured floor. The padding can
    // be set only after the init call, which chooses the operation.
    EVP_PKEY_decrypt_init(ctx);
    EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING);
    unsigned char out[128];
    const auto *in = reinterpret_cast<const unsigned char *>(f.cipher.constData());
    for (auto _ : state) {
        for (int b = 0; b < f.blocks; ++b) {
            // Capacity on the way in, plaintext length on the way out; it is set anew for each
            // block so that the shorter length of the last one is not taken for the buffer's size.
            size_t outLen = sizeof out;
            EVP_PKEY_decrypt(ctx, out, &outLen, in + b * 128, 128);
            benchmark::DoNotOptimize(out);
        }
    }
    EVP_PKEY_CTX_free(ctx);
    EVP_PKEY_free(key);
    state.counters["blocks"] = f.blocks;
    state.counters["per_block_us"] = benchmark::Counter(double(f.blocks) * double(state.iterations()),
                                                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert,
                                                         benchmark::Counter::OneK::kIs1000);
}

// Decryption followed by the JSON parse the reply mapping starts with.
void BM_DecryptAndParse(benchmark::State &state)
{
    const Fixture &f = fixture(size_t(state.range(0)));
    QVCrypter crypter(QVCrypter::setPublicKey(f.publicPem, f.privatePem));
    for (auto _ : state) {
        const QString plain = crypter.qvDecryptWithString(f.hex);
        // With exceptions off, text that is not JSON gives a discarded value instead of ending the
        // run.
        auto j = nlohmann::json::parse(plain.toStdString(), nullptr, false);
        benchmark::DoNotOptimize(j);
    }
    state.counters["blocks"] = f.blocks;
}

} // namespace

// The arguments match those of BM_DecryptPayload, so rows of equal size share a fixture and their
// per_block_us can be divided for the budget.
BENCHMARK(BM_RawRsaBlocks)->Arg(1)->Arg(20)->Arg(200)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DecryptPayload)->Arg(1)->Arg(20)->Arg(200)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DecryptAndParse)->Arg(20)->Unit(benchmark::kMicrosecond);

// The crypto module is found beside the program, which needs an application.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    // The fixtures are made in here, on first use, when the application already exists.
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
