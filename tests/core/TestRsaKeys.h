#pragma once

#include <QString>
#include <QStringList>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

// A fresh RSA-1024 key pair for the tests, as PEM texts and as the bare
// one-line base64 bodies the deployment settings may hold.
struct TestRsaKeys
{
    QString privatePem; // "-----BEGIN RSA PRIVATE KEY-----" (PKCS#1)
    QString publicPem;  // "-----BEGIN PUBLIC KEY-----" (SubjectPublicKeyInfo)

    static QString body(const QString &pem)
    {
        QString out;
        for (const QString &line : pem.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            if (!line.startsWith(QLatin1String("-----")))
                out += line.trimmed();
        return out;
    }
    QString privateBody() const { return body(privatePem); }
    QString publicBody() const { return body(publicPem); }

    static TestRsaKeys generate()
    {
        TestRsaKeys keys;
        EVP_PKEY *key = EVP_RSA_gen(1024);
        BIO *priv = BIO_new(BIO_s_mem());
        BIO *pub = BIO_new(BIO_s_mem());
        PEM_write_bio_PrivateKey_traditional(priv, key, nullptr, nullptr, 0, nullptr, nullptr);
        PEM_write_bio_PUBKEY(pub, key);
        auto text = [](BIO *bio) {
            char *data = nullptr;
            const long n = BIO_get_mem_data(bio, &data);
            return QString::fromLatin1(data, int(n));
        };
        keys.privatePem = text(priv);
        keys.publicPem = text(pub);
        BIO_free(priv);
        BIO_free(pub);
        EVP_PKEY_free(key);
        return keys;
    }

    // One pair per test program: key generation is slow enough to share.
    static const TestRsaKeys &shared()
    {
        static const TestRsaKeys keys = generate();
        return keys;
    }
    static const TestRsaKeys &other()
    {
        static const TestRsaKeys keys = generate();
        return keys;
    }
};
