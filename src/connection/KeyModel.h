#pragma once

#include <QString>

#include "VQMappable.h"

// The client's Curve25519 key pair, each key as standard base64 of 32 bytes.
// It is stored under a secret store key (the system keyring), and neither key
// is ever printed or logged.
struct KeyModel
{
    QString privateKey;
    QString publickey;

    void mapping(VQMap &map) { map("privateKey", privateKey)("publickey", publickey); }
};
