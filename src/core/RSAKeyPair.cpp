#include "RSAKeyPair.h"

#include <QByteArray>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

namespace {

constexpr char kPrivateBegin[] = "-----BEGIN RSA PRIVATE KEY-----";
constexpr char kPrivateEnd[] = "-----END RSA PRIVATE KEY-----";
constexpr char kPublicBegin[] = "-----BEGIN PUBLIC KEY-----";

std::shared_ptr<EVP_PKEY> own(EVP_PKEY *key)
{
    if (!key)
        return {};
    if (!EVP_PKEY_is_a(key, "RSA")) {
        EVP_PKEY_free(key);
        return {};
    }
    return std::shared_ptr<EVP_PKEY>(key, EVP_PKEY_free);
}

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

EVP_PKEY *readPemPrivate(const QByteArray &pem)
{
    BIO *bio = BIO_new_mem_buf(pem.constData(), int(pem.size()));
    if (!bio)
        return nullptr;
    EVP_PKEY *key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, const_cast<char *>(""));
    BIO_free(bio);
    return key;
}

} // namespace

std::shared_ptr<evp_pkey_st> RSAKeyPair::readPrivateKey(const QString &text)
{
    const QByteArray bytes = text.trimmed().toUtf8();
    if (bytes.isEmpty())
        return {};
    const QByteArray pem = bytes.startsWith("-----BEGIN") ? bytes + '\n' : armour(bytes, kPrivateBegin, kPrivateEnd);
    auto key = own(readPemPrivate(pem));
    ERR_clear_error();
    return key;
}

std::shared_ptr<evp_pkey_st> RSAKeyPair::readPublicKey(const QString &text)
{
    QByteArray body = text.trimmed().toUtf8();
    if (body.isEmpty())
        return {};
    if (body.startsWith(kPublicBegin)) {
        BIO *bio = BIO_new_mem_buf(body.constData(), int(body.size()));
        EVP_PKEY *key = bio ? PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr) : nullptr;
        BIO_free(bio);
        auto result = own(key);
        ERR_clear_error();
        return result;
    }
    if (body.startsWith("-----BEGIN"))
        return {}; // another kind of armour: not a public key
    const auto result64 = QByteArray::fromBase64Encoding(body, QByteArray::AbortOnBase64DecodingErrors);
    if (!result64 || result64.decoded.isEmpty())
        return {};
    const QByteArray *decoded = &result64.decoded;
    const unsigned char *p = reinterpret_cast<const unsigned char *>(decoded->constData());
    EVP_PKEY *key = d2i_PUBKEY(nullptr, &p, long(decoded->size()));
    if (key && p != reinterpret_cast<const unsigned char *>(decoded->constData()) + decoded->size()) {
        EVP_PKEY_free(key); // trailing bytes after the key
        key = nullptr;
    }
    auto result = own(key);
    ERR_clear_error();
    return result;
}

int RSAKeyPair::privateBlockSize() const
{
    return m_private ? EVP_PKEY_get_size(m_private.get()) : 0;
}

int RSAKeyPair::publicBlockSize() const
{
    return m_public ? EVP_PKEY_get_size(m_public.get()) : 0;
}
