#pragma once

#include <memory>

#include "KeychainBackend.h"

// The process's keychain: generic-password items found by service and key.
// By default the system keyring (QtKeychainBackend); tests install their own.
class Keychain
{
public:
    static std::shared_ptr<KeychainBackend> backend();
    // Replaces the backend for the whole process; nullptr restores the
    // system keyring.
    static void setBackend(std::shared_ptr<KeychainBackend> backend);

    // Gets the system keyring ready on its own thread (unless another
    // backend is installed); returns at once.
    static void prepareSystemKeyring();

    static KeychainBackend::Result read(const QString &service, const QString &key);
    static KeychainBackend::Result write(const QString &service, const QString &key, const QByteArray &data);
    static KeychainBackend::Result remove(const QString &service, const QString &key);
};
