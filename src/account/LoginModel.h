#pragma once

#include "TextFieldMapping.h"

#include <QString>

// The session record: who is signed in and the token the service issued.
// The empty record (member "0", no token) means nobody is signed in.
struct LoginModel
{
    QString member_id = QStringLiteral("0");
    QString phone; // the account typed at the last sign-in (phone number or e-mail)
    QString pass;  // mapped, but never filled by the client
    QString token; // empty when nobody is signed in

    void mapping(VQMap &map)
    {
        mapTextField(map, "member_id", member_id);
        mapTextField(map, "phone", phone);
        mapTextField(map, "pass", pass);
        mapTextField(map, "token", token);
    }
};
