#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QtPlugin>

#include <memory>
#include <optional>

// An RSA key read by the crypto module. Safe to use from several threads.
class RsaKey
{
public:
    virtual ~RsaKey() = default;
    // Bytes of the modulus: the size of one cipher block.
    virtual int blockSize() const = 0;
    // Appends the PKCS#1 v1.5 plaintext of one block (blockSize() bytes)
    // deciphered with the private key to *out. False, with *error saying why,
    // when the key has no private half or the block does not decipher.
    virtual bool decryptBlock(QByteArrayView block, QByteArray *out, QString *error) const = 0;
    // One PKCS#1 v1.5 block (blockSize() bytes) of plain (at most
    // blockSize() - 11 bytes) enciphered with the public key; nothing, with
    // *error saying why, on failure.
    virtual std::optional<QByteArray> encryptBlock(QByteArrayView plain, QString *error) const = 0;
};

// The client's cryptography as the crypto module (velto_crypto) offers it:
// bytes in, bytes out. Loaded with the first key read or value enciphered
// (cryptoEngine()), on the thread that needs it. Every call is thread-safe.
class CryptoEngine
{
public:
    virtual ~CryptoEngine() = default;
    // An RSA private key from PEM text (PKCS#1 "RSA PRIVATE KEY" or PKCS#8
    // "PRIVATE KEY", unencrypted); null when it is not a readable RSA key.
    virtual std::shared_ptr<RsaKey> privateKeyFromPem(QByteArrayView pem) const = 0;
    // An RSA public key from PEM "PUBLIC KEY" text; null when not readable.
    virtual std::shared_ptr<RsaKey> publicKeyFromPem(QByteArrayView pem) const = 0;
    // An RSA public key from a DER SubjectPublicKeyInfo that fills der
    // exactly; null when not readable or followed by other bytes.
    virtual std::shared_ptr<RsaKey> publicKeyFromDer(QByteArrayView der) const = 0;
    // AES-CBC with PKCS#7 padding; the key has 16, 24 or 32 bytes and the IV
    // 16. Nothing when the input does not encipher or decipher.
    virtual std::optional<QByteArray> aesCbc(QByteArrayView key, QByteArrayView iv, QByteArrayView in,
                                             bool encrypting) const = 0;
};

#define VeltoCryptoEngine_iid "org.velto.CryptoEngine/1"
Q_DECLARE_INTERFACE(CryptoEngine, VeltoCryptoEngine_iid)

// The crypto module, loaded on the calling thread with the first call; null
// when it does not load, with *error saying why.
CryptoEngine *cryptoEngine(QString *error = nullptr);
