#pragma once

#include <QString>

#include <memory>

#include "CryptoEngine.h"

// An RSA key pair as the client holds it: a public and a private key, either
// of which may be missing. Read-only once made; safe to share between threads.
class RSAKeyPair
{
public:
    RSAKeyPair() = default;

    // Reads a private key: PEM text (PKCS#1 "RSA PRIVATE KEY" or PKCS#8
    // "PRIVATE KEY") or the bare base64 body of a PKCS#1 key on one line.
    // Nothing when the text is not a readable RSA private key, or when the
    // crypto module does not load (the reason is logged).
    static std::shared_ptr<RsaKey> readPrivateKey(const QString &text);
    // Reads a public key: PEM "PUBLIC KEY" text or the bare base64 of the DER
    // SubjectPublicKeyInfo. Nothing when the text is not a readable RSA key,
    // or when the crypto module does not load (the reason is logged).
    static std::shared_ptr<RsaKey> readPublicKey(const QString &text);

    const RsaKey *publicKey() const { return m_public.get(); }
    const RsaKey *privateKey() const { return m_private.get(); }
    void setPublicKey(std::shared_ptr<RsaKey> key) { m_public = std::move(key); }
    void setPrivateKey(std::shared_ptr<RsaKey> key) { m_private = std::move(key); }

    // Size in bytes of the private key's modulus (one cipher block); 0 without key.
    int privateBlockSize() const;
    int publicBlockSize() const;

private:
    std::shared_ptr<RsaKey> m_public;
    std::shared_ptr<RsaKey> m_private;
};
