// The crypto module: OpenSSL's libcrypto behind CryptoEngine.

#include <QObject>

#include <openssl/bio.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <mutex>

#include "CryptoEngine.h"

namespace {

// The oldest queued OpenSSL error as text; the queue is emptied.
QString openSslError()
{
    // Takes the first error queued, which is usually the root cause. The rest are dropped so that
    // a later failure cannot report them as its own.
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0)
        return QStringLiteral("unknown error");
    char buf[256];
    ERR_error_string_n(code, buf, sizeof buf);
    return QString::fromLatin1(buf);
}

void setError(QString *error, const QString &text)
{
    if (error)
        *error = text;
}

// Returns a context the caller must free, or null with the reason still in OpenSSL's error queue
// for openSslError to read.
EVP_PKEY_CTX *makeDecryptContext(EVP_PKEY *key)
{
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr);
    if (!ctx)
        return nullptr;
    if (EVP_PKEY_decrypt_init(ctx) <= 0 || EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) <= 0) {
        EVP_PKEY_CTX_free(ctx);
        return nullptr;
    }
#ifdef OSSL_ASYM_CIPHER_PARAM_IMPLICIT_REJECTION
    // A bad block must fail, not decrypt to random bytes.
    unsigned int off = 0;
    // The parameter holds the address of off, not its value, so off has to stay alive until the
    // set_params call below.
    OSSL_PARAM params[] = {OSSL_PARAM_construct_uint(OSSL_ASYM_CIPHER_PARAM_IMPLICIT_REJECTION, &off),
                           OSSL_PARAM_construct_end()};
    EVP_PKEY_CTX_set_params(ctx, params);
#endif
    return ctx;
}

class OpenSslRsaKey : public RsaKey
{
public:
    // Takes over the caller's reference to key without raising its count; the destructor gives it
    // back.
    OpenSslRsaKey(EVP_PKEY *key, bool isPrivate) : m_key(key), m_private(isPrivate) {}
    ~OpenSslRsaKey() override
    {
        // Still null when no block was ever decrypted, which EVP_PKEY_CTX_free accepts.
        EVP_PKEY_CTX_free(m_decryptCtx);
        EVP_PKEY_free(m_key);
    }
    // A copy would free the same key and context a second time.
    OpenSslRsaKey(const OpenSslRsaKey &) = delete;
    OpenSslRsaKey &operator=(const OpenSslRsaKey &) = delete;

    // The modulus length in bytes: 256 for a 2048-bit key. It bounds the output of one block in
    // both directions.
    int blockSize() const override { return EVP_PKEY_get_size(m_key); }

    // Appends the plaintext to out, so a caller can gather many blocks in one buffer. On failure
    // out has its former length again and error, if given, holds the reason.
    bool decryptBlock(QByteArrayView block, QByteArray *out, QString *error) const override
    {
        if (!m_private) {
            setError(error, QStringLiteral("no private key"));
            return false;
        }
        // The decryption context is made once per key and reused.
        std::lock_guard<std::mutex> lock(m_mutex);
        // A context that could not be made stays null, so the next call tries again.
        if (!m_decryptCtx)
            m_decryptCtx = makeDecryptContext(m_key);
        if (!m_decryptCtx) {
            setError(error, openSslError());
            return false;
        }
        // With a 256-byte block size and 245 bytes already in out, the buffer grows to 501; if the
        // block yields 100 bytes, it is cut to 345.
        const qsizetype used = out->size();
        out->resize(used + blockSize());
        // Goes in as the room available and comes back as the number of bytes written.
        size_t outLen = size_t(blockSize());
        if (EVP_PKEY_decrypt(m_decryptCtx, reinterpret_cast<unsigned char *>(out->data() + used), &outLen,
                             reinterpret_cast<const unsigned char *>(block.data()), size_t(block.size())) <= 0) {
            out->truncate(used);
            setError(error, openSslError());
            return false;
        }
        out->truncate(used + qsizetype(outLen));
        return true;
    }

    // Works with a public or a private key, as m_private is not consulted. PKCS #1 v1.5 padding
    // takes at least 11 bytes, so a 256-byte block carries at most 245 bytes of plaintext; longer
    // input fails.
    std::optional<QByteArray> encryptBlock(QByteArrayView plain, QString *error) const override
    {
        // A fresh context for each call shares no state with other calls, so no lock is taken
        // here.
        EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, m_key, nullptr);
        QByteArray out(blockSize(), Qt::Uninitialized);
        size_t outLen = size_t(out.size());
        const bool ok = ctx && EVP_PKEY_encrypt_init(ctx) > 0
                        && EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) > 0
                        && EVP_PKEY_encrypt(ctx, reinterpret_cast<unsigned char *>(out.data()), &outLen,
                                            reinterpret_cast<const unsigned char *>(plain.data()),
                                            size_t(plain.size())) > 0;
        EVP_PKEY_CTX_free(ctx);
        if (!ok) {
            setError(error, openSslError());
            return std::nullopt;
        }
        out.truncate(qsizetype(outLen));
        return out;
    }

private:
    EVP_PKEY *m_key;
    bool m_private;
    // Guards both the creation and the use of m_decryptCtx: decryptBlock holds it until it
    // returns.
    mutable std::mutex m_mutex;
    mutable EVP_PKEY_CTX *m_decryptCtx = nullptr;
};

// Takes the key when it is an RSA key; else frees it. The error queue is
// left empty either way.
std::shared_ptr<RsaKey> own(EVP_PKEY *key, bool isPrivate)
{
    ERR_clear_error();
    if (!key)
        return {};
    // The PEM and DER readers also accept other key types, such as EC.
    if (!EVP_PKEY_is_a(key, "RSA")) {
        EVP_PKEY_free(key);
        return {};
    }
    return std::make_shared<OpenSslRsaKey>(key, isPrivate);
}

// The BIO reads the caller's bytes in place without copying them, so they must outlive it.
BIO *memory(QByteArrayView bytes)
{
    return BIO_new_mem_buf(bytes.data(), int(bytes.size()));
}

// keyLength is in bytes; any length but these three gives null, which aesCbc turns into nullopt.
const EVP_CIPHER *aesCbcFor(qsizetype keyLength)
{
    switch (keyLength) {
    case 16: return EVP_aes_128_cbc();
    case 24: return EVP_aes_192_cbc();
    case 32: return EVP_aes_256_cbc();
    default: return nullptr;
    }
}

} // namespace

class CryptoModule : public QObject, public CryptoEngine
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID VeltoCryptoEngine_iid)
    Q_INTERFACES(CryptoEngine)

public:
    std::shared_ptr<RsaKey> privateKeyFromPem(QByteArrayView pem) const override
    {
        BIO *bio = memory(pem);
        // Without a callback, a non-null last argument is used as the passphrase, which keeps
        // OpenSSL from prompting on the terminal for an encrypted key.
        EVP_PKEY *key = bio ? PEM_read_bio_PrivateKey(bio, nullptr, nullptr, const_cast<char *>("")) : nullptr;
        BIO_free(bio);
        return own(key, true);
    }

    std::shared_ptr<RsaKey> publicKeyFromPem(QByteArrayView pem) const override
    {
        BIO *bio = memory(pem);
        EVP_PKEY *key = bio ? PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr) : nullptr;
        BIO_free(bio);
        return own(key, false);
    }

    std::shared_ptr<RsaKey> publicKeyFromDer(QByteArrayView der) const override
    {
        const auto *start = reinterpret_cast<const unsigned char *>(der.data());
        // d2i_PUBKEY moves p past the bytes it parsed; start stays put so the two can be compared.
        const unsigned char *p = start;
        EVP_PKEY *key = d2i_PUBKEY(nullptr, &p, long(der.size()));
        if (key && p != start + der.size()) {
            EVP_PKEY_free(key); // trailing bytes after the key
            key = nullptr;
        }
        return own(key, false);
    }

    std::optional<QByteArray> aesCbc(QByteArrayView key, QByteArrayView iv, QByteArrayView in,
                                     bool encrypting) const override
    {
        const EVP_CIPHER *cipher = aesCbcFor(key.size());
        if (!cipher || iv.size() != 16)
            return std::nullopt;
        EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
        if (!ctx)
            return std::nullopt;
        // Padding is on by default and adds 1 to 16 bytes when encrypting: 32 bytes in give 32
        // from the update and 16 from the final call, 48 in all.
        QByteArray out(in.size() + 16, Qt::Uninitialized);
        int len1 = 0;
        int len2 = 0;
        auto *o = reinterpret_cast<unsigned char *>(out.data());
        const bool ok =
            EVP_CipherInit_ex(ctx, cipher, nullptr, reinterpret_cast<const unsigned char *>(key.data()),
                              reinterpret_cast<const unsigned char *>(iv.data()), encrypting ? 1 : 0) == 1
            && EVP_CipherUpdate(ctx, o, &len1, reinterpret_cast<const unsigned char *>(in.data()), int(in.size())) == 1
            && EVP_CipherFinal_ex(ctx, o + len1, &len2) == 1;
        EVP_CIPHER_CTX_free(ctx);
        if (!ok) {
            // No error text is returned from here, so the queue is emptied to keep these errors
            // out of a later RSA message. When decrypting, a length that is no multiple of 16 or
            // bad padding ends up here.
            ERR_clear_error();
            return std::nullopt;
        }
        // Decrypting those 48 bytes, the update holds back the last block and writes 32; the final
        // call finds only padding and adds 0.
        out.truncate(len1 + len2);
        return out;
    }
};

#include "CryptoModule.moc"
