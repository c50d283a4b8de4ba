#pragma once

#include <QByteArray>
#include <QString>

#include <memory>
#include <mutex>
#include <optional>

#include "RSAKeyPair.h"

// Deciphers the payload of the service's replies: hex text of RSA blocks
// (PKCS#1 v1.5, one block per modulus size) enciphered with the public half of
// the client's reply key. One shared crypter serves every reply.
class QVCrypter
{
public:
    // The shared crypter; the first call reads the key pair from the
    // deployment settings ("reply_private_key", "reply_public_key").
    static QVCrypter &sharedCrypter();
    // The key pair named by the deployment settings (what the shared crypter
    // starts with).
    static std::shared_ptr<RSAKeyPair> configuredKeyPair();

    // A key pair holding the keys that were given and could be read; nothing
    // when both texts are absent. A key text that cannot be read is logged
    // (never its content) and left out of the pair.
    static std::shared_ptr<RSAKeyPair> setPublicKey(const std::optional<QString> &publicKey,
                                                    const std::optional<QString> &privateKey);

    explicit QVCrypter(std::shared_ptr<RSAKeyPair> keyPair = {});
    QVCrypter(const QVCrypter &) = delete;
    QVCrypter &operator=(const QVCrypter &) = delete;

    std::shared_ptr<RSAKeyPair> myKeyPair() const;
    void setMyKeyPair(std::shared_ptr<RSAKeyPair> keyPair);

    // The plain text of a payload; "" for an empty payload and also when the
    // payload cannot be deciphered as a whole.
    QString qvDecryptWithString(const QString &hex) const;
    // Same, telling failure apart: "" for an empty payload, nothing when the
    // hex is malformed (odd length, a non-hex digit, not whole blocks), any
    // block fails to decrypt, or the joined plaintext is not UTF-8.
    std::optional<QString> decryptPayload(const QString &hex) const;
    // The joined block plaintexts as bytes (same failures as decryptPayload).
    std::optional<QByteArray> decryptPayloadBytes(const QString &hex) const;

    // Base64 of one public-key block of the text's UTF-8 (at most block size
    // - 11 bytes); nothing on failure.
    std::optional<QString> qvEncryptWithString(const QString &text) const;

    // "abc" -> 0x0a 0xbc: an odd text's first digit stands alone. Nothing for
    // an empty text or one holding a character that is not a hex digit.
    static std::optional<QByteArray> convertHexStrToData(const QString &hex);
    // Lower-case hex, two digits per byte; "" for no bytes.
    static QString convertDataToHexStr(const QByteArray &bytes);

private:
    std::shared_ptr<RSAKeyPair> m_keyPair;
    mutable std::mutex m_mutex;
};

// The service side of the payload: enciphers text for a public key (PEM or the
// bare base64 of its DER) in blocks of (modulus size - 11) bytes, PKCS#1 v1.5,
// and returns the blocks as one lower-case hex text. Used by the development
// service and the tests. Nothing when the key cannot be read or a block fails.
std::optional<QString> rsaEncryptBlocksHex(const QString &publicKey, const QByteArray &plaintext);
std::optional<QString> rsaEncryptBlocksHex(const QString &publicKey, const QString &plaintext);
