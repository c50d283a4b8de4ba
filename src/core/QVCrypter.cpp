#include "QVCrypter.h"

#include "base/HexDigit.h"

#include <QStringDecoder>

#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include "DeploymentSettings.h"
#include "LogManager.h"

namespace {

constexpr int kPkcs1Overhead = 11;

QString openSslError()
{
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0)
        return QStringLiteral("unknown error");
    char buf[256];
    ERR_error_string_n(code, buf, sizeof buf);
    return QString::fromLatin1(buf);
}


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
    OSSL_PARAM params[] = {OSSL_PARAM_construct_uint(OSSL_ASYM_CIPHER_PARAM_IMPLICIT_REJECTION, &off), OSSL_PARAM_construct_end()};
    EVP_PKEY_CTX_set_params(ctx, params);
#endif
    return ctx;
}

std::optional<QString> encryptBlocksHex(EVP_PKEY *key, const QByteArray &plain)
{
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr);
    if (!ctx || EVP_PKEY_encrypt_init(ctx) <= 0 || EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) <= 0) {
        EVP_PKEY_CTX_free(ctx);
        ERR_clear_error();
        return std::nullopt;
    }
    const int block = EVP_PKEY_get_size(key);
    const int chunk = block - kPkcs1Overhead;
    QByteArray cipher;
    cipher.reserve((plain.size() / chunk + 1) * block);
    QByteArray out(block, Qt::Uninitialized);
    for (qsizetype at = 0; at < plain.size(); at += chunk) {
        const size_t len = size_t(std::min<qsizetype>(chunk, plain.size() - at));
        size_t outLen = size_t(out.size());
        if (EVP_PKEY_encrypt(ctx, reinterpret_cast<unsigned char *>(out.data()), &outLen,
                             reinterpret_cast<const unsigned char *>(plain.constData() + at), len) <= 0) {
            EVP_PKEY_CTX_free(ctx);
            ERR_clear_error();
            return std::nullopt;
        }
        cipher.append(out.constData(), qsizetype(outLen));
    }
    EVP_PKEY_CTX_free(ctx);
    return QVCrypter::convertDataToHexStr(cipher);
}

} // namespace

QVCrypter &QVCrypter::sharedCrypter()
{
    static QVCrypter instance(configuredKeyPair());
    return instance;
}

std::shared_ptr<RSAKeyPair> QVCrypter::configuredKeyPair()
{
    auto &settings = DeploymentSettings::shared();
    settings.ensureLoaded();
    auto text = [&](const char *key) -> std::optional<QString> {
        if (!settings.contains(key))
            return std::nullopt;
        return settings.string(key);
    };
    auto pair = setPublicKey(text(SettingKey::ReplyPublicKey), text(SettingKey::ReplyPrivateKey));
    if (!pair || !pair->privateKey())
        logInfoLine(QStringLiteral("reply key missing: payloads cannot be deciphered (deployment setting \"%1\")")
                        .arg(QLatin1String(SettingKey::ReplyPrivateKey)));
    return pair;
}

std::shared_ptr<RSAKeyPair> QVCrypter::setPublicKey(const std::optional<QString> &publicKey,
                                                    const std::optional<QString> &privateKey)
{
    if (!publicKey && !privateKey)
        return {};
    auto pair = std::make_shared<RSAKeyPair>();
    if (privateKey && !privateKey->isEmpty()) {
        pair->setPrivateKey(RSAKeyPair::readPrivateKey(*privateKey));
        if (!pair->privateKey())
            logInfoLine(QStringLiteral("private key read error: not a readable RSA private key"));
    }
    if (publicKey && !publicKey->isEmpty()) {
        pair->setPublicKey(RSAKeyPair::readPublicKey(*publicKey));
        if (!pair->publicKey())
            logInfoLine(QStringLiteral("public key read error: not a readable RSA public key"));
    }
    return pair;
}

QVCrypter::QVCrypter(std::shared_ptr<RSAKeyPair> keyPair) : m_keyPair(std::move(keyPair)) {}

QVCrypter::~QVCrypter()
{
    EVP_PKEY_CTX_free(m_decryptCtx);
}

std::shared_ptr<RSAKeyPair> QVCrypter::myKeyPair() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_keyPair;
}

void QVCrypter::setMyKeyPair(std::shared_ptr<RSAKeyPair> keyPair)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_keyPair = std::move(keyPair);
    EVP_PKEY_CTX_free(m_decryptCtx);
    m_decryptCtx = nullptr;
}

std::optional<QByteArray> QVCrypter::convertHexStrToData(const QString &hex)
{
    const qsizetype n = hex.size();
    if (n == 0)
        return std::nullopt;
    QByteArray out((n + 1) / 2, Qt::Uninitialized);
    const char16_t *s = reinterpret_cast<const char16_t *>(hex.utf16());
    char *d = out.data();
    qsizetype i = 0;
    if (n % 2) {
        const int v = hexDigitValue(s[0]);
        if (v < 0)
            return std::nullopt;
        *d++ = char(v);
        i = 1;
    }
    for (; i < n; i += 2) {
        const int hi = hexDigitValue(s[i]);
        const int lo = hexDigitValue(s[i + 1]);
        if (hi < 0 || lo < 0)
            return std::nullopt;
        *d++ = char((hi << 4) | lo);
    }
    return out;
}

QString QVCrypter::convertDataToHexStr(const QByteArray &bytes)
{
    if (bytes.isEmpty())
        return QString();
    return QString::fromLatin1(bytes.toHex());
}

std::optional<QByteArray> QVCrypter::decryptPayloadBytes(const QString &hex) const
{
    if (hex.isEmpty())
        return QByteArray();
    if (hex.size() % 2) {
        logInfoLine(QStringLiteral("private decrypt error: payload hex has odd length %1").arg(hex.size()));
        return std::nullopt;
    }
    const auto cipher = convertHexStrToData(hex);
    if (!cipher) {
        logInfoLine(QStringLiteral("private decrypt error: payload is not hex"));
        return std::nullopt;
    }

    std::lock_guard<std::mutex> lock(m_mutex);
    EVP_PKEY *key = m_keyPair ? m_keyPair->privateKey() : nullptr;
    if (!key) {
        logInfoLine(QStringLiteral("private decrypt error: no private key"));
        return std::nullopt;
    }
    const qsizetype block = EVP_PKEY_get_size(key);
    if (block <= 0 || cipher->size() % block) {
        logInfoLine(QStringLiteral("private decrypt error: payload of %1 bytes is not whole %2-byte blocks")
                        .arg(cipher->size())
                        .arg(block));
        return std::nullopt;
    }
    if (!m_decryptCtx)
        m_decryptCtx = makeDecryptContext(key);
    if (!m_decryptCtx) {
        logInfoLine(QStringLiteral("private decrypt error: %1").arg(openSslError()));
        return std::nullopt;
    }

    // Each block's plaintext lands directly after the previous one; the buffer
    // keeps one block of room so every call has the modulus size available.
    QByteArray plain(cipher->size(), Qt::Uninitialized);
    auto *out = reinterpret_cast<unsigned char *>(plain.data());
    const auto *in = reinterpret_cast<const unsigned char *>(cipher->constData());
    size_t used = 0;
    for (qsizetype at = 0; at < cipher->size(); at += block) {
        size_t outLen = size_t(plain.size()) - used;
        if (EVP_PKEY_decrypt(m_decryptCtx, out + used, &outLen, in + at, size_t(block)) <= 0) {
            logInfoLine(QStringLiteral("private decrypt error: %1").arg(openSslError()));
            return std::nullopt;
        }
        used += outLen;
    }
    plain.truncate(qsizetype(used));
    return plain;
}

std::optional<QString> QVCrypter::decryptPayload(const QString &hex) const
{
    const auto bytes = decryptPayloadBytes(hex);
    if (!bytes)
        return std::nullopt;
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder(*bytes);
    if (decoder.hasError()) {
        logInfoLine(QStringLiteral("private decrypt error: plaintext is not UTF-8"));
        return std::nullopt;
    }
    return text;
}

QString QVCrypter::qvDecryptWithString(const QString &hex) const
{
    return decryptPayload(hex).value_or(QString());
}

std::optional<QString> QVCrypter::qvEncryptWithString(const QString &text) const
{
    const auto pair = myKeyPair();
    EVP_PKEY *key = pair ? pair->publicKey() : nullptr;
    const QByteArray plain = text.toUtf8();
    if (!key || plain.size() > EVP_PKEY_get_size(key) - kPkcs1Overhead) {
        logInfoLine(QStringLiteral("public encrypt error: %1").arg(key ? QStringLiteral("text longer than one block") : QStringLiteral("no public key")));
        return std::nullopt;
    }
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr);
    QByteArray out(EVP_PKEY_get_size(key), Qt::Uninitialized);
    size_t outLen = size_t(out.size());
    const bool ok = ctx && EVP_PKEY_encrypt_init(ctx) > 0 && EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) > 0
                    && EVP_PKEY_encrypt(ctx, reinterpret_cast<unsigned char *>(out.data()), &outLen,
                                        reinterpret_cast<const unsigned char *>(plain.constData()), size_t(plain.size())) > 0;
    EVP_PKEY_CTX_free(ctx);
    if (!ok) {
        logInfoLine(QStringLiteral("public encrypt error: %1").arg(openSslError()));
        return std::nullopt;
    }
    out.truncate(qsizetype(outLen));
    return QString::fromLatin1(out.toBase64());
}

std::optional<QString> rsaEncryptBlocksHex(const QString &publicKey, const QByteArray &plaintext)
{
    const auto key = RSAKeyPair::readPublicKey(publicKey);
    if (!key)
        return std::nullopt;
    return encryptBlocksHex(key.get(), plaintext);
}

std::optional<QString> rsaEncryptBlocksHex(const QString &publicKey, const QString &plaintext)
{
    return rsaEncryptBlocksHex(publicKey, plaintext.toUtf8());
}
