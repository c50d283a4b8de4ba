#pragma once

#include <QByteArray>

#include <memory>

#include "CryptProtocol.h"

// AES-CBC with PKCS#7 padding; the stored form is the base64 text (standard
// alphabet, padded, one line) of the cipher bytes.
class AesCrypt : public CryptProtocol
{
public:
    // Nothing unless the key has 16, 24 or 32 bytes and the IV 16.
    static std::unique_ptr<AesCrypt> create(const QByteArray &key, const QByteArray &iv);

    std::optional<QByteArray> encrypt(const std::optional<QByteArray> &data) const override;
    // Nothing for text that is not base64 or bytes that do not decipher.
    std::optional<QByteArray> decrypt(const std::optional<QByteArray> &data) const override;

private:
    AesCrypt(QByteArray key, QByteArray iv) : m_key(std::move(key)), m_iv(std::move(iv)) {}
    std::optional<QByteArray> run(const QByteArray &in, bool encrypting) const;

    QByteArray m_key;
    QByteArray m_iv;
};
