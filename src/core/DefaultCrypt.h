#pragma once

#include "CryptProtocol.h"

// The identity cipher: values are stored as they are.
class DefaultCrypt : public CryptProtocol
{
public:
    std::optional<QByteArray> encrypt(const std::optional<QByteArray> &data) const override { return data; }
    std::optional<QByteArray> decrypt(const std::optional<QByteArray> &data) const override { return data; }
};
