#include "AesCrypt.h"

#include <openssl/err.h>
#include <openssl/evp.h>

namespace {

const EVP_CIPHER *cipherFor(qsizetype keyLength)
{
    switch (keyLength) {
    case 16: return EVP_aes_128_cbc();
    case 24: return EVP_aes_192_cbc();
    case 32: return EVP_aes_256_cbc();
    default: return nullptr;
    }
}

} // namespace

std::unique_ptr<AesCrypt> AesCrypt::create(const QByteArray &key, const QByteArray &iv)
{
    if (!cipherFor(key.size()) || iv.size() != 16)
        return nullptr;
    return std::unique_ptr<AesCrypt>(new AesCrypt(key, iv));
}

std::optional<QByteArray> AesCrypt::run(const QByteArray &in, bool encrypting) const
{
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    if (!ctx)
        return std::nullopt;
    QByteArray out(in.size() + 16, Qt::Uninitialized);
    int len1 = 0;
    int len2 = 0;
    const auto *key = reinterpret_cast<const unsigned char *>(m_key.constData());
    const auto *iv = reinterpret_cast<const unsigned char *>(m_iv.constData());
    auto *o = reinterpret_cast<unsigned char *>(out.data());
    const bool ok = EVP_CipherInit_ex(ctx, cipherFor(m_key.size()), nullptr, key, iv, encrypting ? 1 : 0) == 1
                    && EVP_CipherUpdate(ctx, o, &len1, reinterpret_cast<const unsigned char *>(in.constData()), int(in.size())) == 1
                    && EVP_CipherFinal_ex(ctx, o + len1, &len2) == 1;
    EVP_CIPHER_CTX_free(ctx);
    if (!ok) {
        ERR_clear_error();
        return std::nullopt;
    }
    out.truncate(len1 + len2);
    return out;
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
