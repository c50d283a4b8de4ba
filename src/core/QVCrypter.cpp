#include "QVCrypter.h"

#include "base/HexDigit.h"

#include <QStringDecoder>

#include "DeploymentSettings.h"
#include "LogManager.h"

namespace {

constexpr int kPkcs1Overhead = 11;

// The blocks of plain enciphered one after the other with key, (block size
// - 11) bytes each, as one lower-case hex text.
std::optional<QString> encryptBlocksHex(const RsaKey &key, const QByteArray &plain)
{
    const int block = key.blockSize();
    const int chunk = block - kPkcs1Overhead;
    if (chunk <= 0)
        return std::nullopt;
    QByteArray cipher;
    cipher.reserve((plain.size() / chunk + 1) * block);
    for (qsizetype at = 0; at < plain.size(); at += chunk) {
        const auto out = key.encryptBlock(QByteArrayView(plain).sliced(at, std::min<qsizetype>(chunk, plain.size() - at)),
                                          nullptr);
        if (!out)
            return std::nullopt;
        cipher.append(*out);
    }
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

std::shared_ptr<RSAKeyPair> QVCrypter::myKeyPair() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_keyPair;
}

void QVCrypter::setMyKeyPair(std::shared_ptr<RSAKeyPair> keyPair)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_keyPair = std::move(keyPair);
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

    const auto pair = myKeyPair();
    const RsaKey *key = pair ? pair->privateKey() : nullptr;
    if (!key) {
        logInfoLine(QStringLiteral("private decrypt error: no private key"));
        return std::nullopt;
    }
    const qsizetype block = key->blockSize();
    if (block <= 0 || cipher->size() % block) {
        logInfoLine(QStringLiteral("private decrypt error: payload of %1 bytes is not whole %2-byte blocks")
                        .arg(cipher->size())
                        .arg(block));
        return std::nullopt;
    }

    // Each block's plaintext lands directly after the previous one.
    QByteArray plain;
    plain.reserve(cipher->size());
    const QByteArrayView in(*cipher);
    for (qsizetype at = 0; at < in.size(); at += block) {
        QString error;
        if (!key->decryptBlock(in.sliced(at, block), &plain, &error)) {
            logInfoLine(QStringLiteral("private decrypt error: %1").arg(error));
            return std::nullopt;
        }
    }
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
    const RsaKey *key = pair ? pair->publicKey() : nullptr;
    const QByteArray plain = text.toUtf8();
    if (!key || plain.size() > key->blockSize() - kPkcs1Overhead) {
        logInfoLine(QStringLiteral("public encrypt error: %1").arg(key ? QStringLiteral("text longer than one block") : QStringLiteral("no public key")));
        return std::nullopt;
    }
    QString error;
    const auto out = key->encryptBlock(plain, &error);
    if (!out) {
        logInfoLine(QStringLiteral("public encrypt error: %1").arg(error));
        return std::nullopt;
    }
    return QString::fromLatin1(out->toBase64());
}

std::optional<QString> rsaEncryptBlocksHex(const QString &publicKey, const QByteArray &plaintext)
{
    const auto key = RSAKeyPair::readPublicKey(publicKey);
    if (!key)
        return std::nullopt;
    return encryptBlocksHex(*key, plaintext);
}

std::optional<QString> rsaEncryptBlocksHex(const QString &publicKey, const QString &plaintext)
{
    return rsaEncryptBlocksHex(publicKey, plaintext.toUtf8());
}
