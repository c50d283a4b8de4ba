#include "RSAKeyPair.h"

#include <QByteArray>

#include "LogManager.h"

namespace {

constexpr char kPrivateBegin[] = "-----BEGIN RSA PRIVATE KEY-----";
constexpr char kPrivateEnd[] = "-----END RSA PRIVATE KEY-----";
constexpr char kPublicBegin[] = "-----BEGIN PUBLIC KEY-----";

// The body of a one-line key in 64-column PEM lines between the given armour.
QByteArray armour(const QByteArray &body, const char *begin, const char *end)
{
    QByteArray out = QByteArray(begin) + '\n';
    int column = 0;
    for (const char c : body) {
        if (c == '\n' || c == '\r')
            continue;
        out += c;
        if (++column == 64) {
            out += '\n';
            column = 0;
        }
    }
    if (column != 0)
        out += '\n';
    out += end;
    out += '\n';
    return out;
}

// The crypto module; null, with the reason logged, when it does not load.
const CryptoEngine *engine()
{
    QString why;
    const CryptoEngine *loaded = cryptoEngine(&why);
    if (!loaded)
        logInfoLine(QStringLiteral("key read error: ") + why);
    return loaded;
}

} // namespace

std::shared_ptr<RsaKey> RSAKeyPair::readPrivateKey(const QString &text)
{
    const QByteArray bytes = text.trimmed().toUtf8();
    if (bytes.isEmpty())
        return {};
    const CryptoEngine *crypto = engine();
    if (!crypto)
        return {};
    const QByteArray pem = bytes.startsWith("-----BEGIN") ? bytes + '\n' : armour(bytes, kPrivateBegin, kPrivateEnd);
    return crypto->privateKeyFromPem(pem);
}

std::shared_ptr<RsaKey> RSAKeyPair::readPublicKey(const QString &text)
{
    const QByteArray body = text.trimmed().toUtf8();
    if (body.isEmpty())
        return {};
    if (body.startsWith(kPublicBegin)) {
        const CryptoEngine *crypto = engine();
        return crypto ? crypto->publicKeyFromPem(body) : nullptr;
    }
    if (body.startsWith("-----BEGIN"))
        return {}; // another kind of armour: not a public key
    const auto decoded = QByteArray::fromBase64Encoding(body, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.isEmpty())
        return {};
    const CryptoEngine *crypto = engine();
    return crypto ? crypto->publicKeyFromDer(decoded.decoded) : nullptr;
}

int RSAKeyPair::privateBlockSize() const
{
    return m_private ? m_private->blockSize() : 0;
}

int RSAKeyPair::publicBlockSize() const
{
    return m_public ? m_public->blockSize() : 0;
}
