#pragma once

#include <QString>
#include <QtGlobal>

#include "JSONRepresentable.h"
#include "VQMappable.h"

// The peer data of one route as the service hands it out.
struct VPNRouteInfoModel
{
    QString allow_ip;     // allowed addresses of the peer
    QString endpoint;     // the peer's endpoint address
    QString their_public; // the peer's public key
    qint32 netmask = 0;   // network mask as a number
    qint32 ts = 0;        // expiry, seconds since 1970
    QString sign;         // signature text as sent by the service

    // Reply keys differ from the field names for endpoint, their_public and netmask.
    void mapping(VQMap &map)
    {
        map.exact("allow_ip", allow_ip).exact("ip", endpoint).exact("their_public_key", their_public).exact("mask", netmask)
            .exact("ts", ts).exact("sign", sign);
    }

    // Parameter form: the fields by their own names.
    void fields(JSONFields &f) const
    {
        f("allow_ip", allow_ip)("endpoint", endpoint)("their_public", their_public)("netmask", netmask)("ts", ts)("sign", sign);
    }
};
