#pragma once

#include <QString>

#include "VQMappable.h"

// Row kinds of the line table; every line row is a cell.
enum class CellType { deluxe = 0, normal = 1, cell = 2 };

// One server line as the service describes it. The entrance address, port,
// credentials, route file and ids go on to connection control; an empty ip
// means that no line is chosen. username and password are the tunnel
// credentials: never logged, and stored only under a secret key.
struct WayModel
{
    CellType cellType = CellType::cell; // not mapped
    QString group_id;
    QString type;
    QString name;
    QString describe;
    QString ip; // "entrance_ip"
    QString use_limit;
    QString line_id;
    QString ping; // latency in milliseconds as sent by the service
    bool selected = false; // not mapped
    QString mode;
    QString port;
    QString username;
    QString password;
    QString route_url;
    QString route_md5;
    QString is_black; // "1": the whole traffic goes through the tunnel
    QString dedicated_id;
    QString entrance_id;
    QString export_id;

    // "" when ping is empty, else ping + "ms".
    QString pingText() const;

    // The key under which a choice is remembered: group id, line id, address
    // and name joined without separator.
    QString selectionKey() const;

    // Every field is a JSON string; a missing key or one of another JSON type
    // leaves the field as it is.
    void mapping(VQMap &map);

    friend bool operator==(const WayModel &, const WayModel &) = default;
};
