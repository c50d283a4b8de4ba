#pragma once

#include <QByteArray>

#include <optional>

// The store's value cipher: turns a value's bytes into what is stored and
// back. An absent input gives an absent result; so does a failure.
class CryptProtocol
{
public:
    virtual ~CryptProtocol() = default;
    virtual std::optional<QByteArray> encrypt(const std::optional<QByteArray> &data) const = 0;
    virtual std::optional<QByteArray> decrypt(const std::optional<QByteArray> &data) const = 0;
};
