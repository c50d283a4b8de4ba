#include "AesCrypt.h"

#include "CryptoEngine.h"
#include "LogManager.h"

std::unique_ptr<AesCrypt> AesCrypt::create(const QByteArray &key, const QByteArray &iv)
{
    const bool keyFits = key.size() == 16 || key.size() == 24 || key.size() == 32;
    if (!keyFits || iv.size() != 16)
        return nullptr;
    return std::unique_ptr<AesCrypt>(new AesCrypt(key, iv));
}

std::optional<QByteArray> AesCrypt::run(const QByteArray &in, bool encrypting) const
{
    QString why;
    const CryptoEngine *crypto = cryptoEngine(&why);
    if (!crypto) {
        logInfoLine(QStringLiteral("stored value cipher error: ") + why);
        return std::nullopt;
    }
    return crypto->aesCbc(m_key, m_iv, in, encrypting);
}

std::optional<QByteArray> AesCrypt::encrypt(const std::optional<QByteArray> &data) const
{
    if (!data)
        return std::nullopt;
    auto cipher = run(*data, true);
    if (!cipher)
        return std::nullopt;
    return cipher->toBase64();
}

std::optional<QByteArray> AesCrypt::decrypt(const std::optional<QByteArray> &data) const
{
    if (!data)
        return std::nullopt;
    const auto decoded = QByteArray::fromBase64Encoding(*data, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    return run(decoded.decoded, false);
}
