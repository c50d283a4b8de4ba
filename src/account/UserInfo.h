#pragma once

#include "VQMappable.h"

#include <QString>
#include <QtGlobal>

// The user record of the second set of account pages, as the account
// sign-in request and the record refresh return it. The empty record (all
// fields empty or 0) is what a success without payload maps to. Times are
// Unix seconds in 64 bits.
//
// The record carries the sign-in token: it is kept in the store only under a
// secret key (the system keyring), never in the store's file, and is never
// logged.
struct UserInfo
{
    QString phone;           // the account's phone number
    qint64 uid = 0;          // the user's id
    qint64 expire_time = 0;  // end of the service time, Unix seconds
    QString token;           // sign-in token, sent in the "Authorization" header
    qint64 surplus_time = 0; // remaining service time as the service sends it
    qint8 type = 0;          // account type as the service sends it
    qint64 company_id = 0;   // company id

    void mapping(VQMap &map)
    {
        map("phone", phone)("uid", uid)("expire_time", expire_time)("token", token)("surplus_time", surplus_time)(
            "type", type)("company_id", company_id);
    }

    bool operator==(const UserInfo &) const = default;
};

#include <QMetaType>
Q_DECLARE_METATYPE(UserInfo)
