#pragma once

#include <QString>
#include <QtGlobal>
#include <nlohmann/json.hpp>

#include <optional>

// The tunnel core's configuration as the application holds it, encodable as a
// keyed JSON object {"btModel": {...}, "neModel": {...}}. Encoding writes every
// member; decoding needs every member with its type and fails otherwise.
class TunnelModel
{
public:
    // The tunnel core's configuration record; each JSON key is the field name.
    struct BTModel
    {
        QString their_public;
        QString endpoint;
        qint64 listenPort = 0;
        QString allow_ip;
        qint32 netmask = 0;
        qint64 addressPrefixLength = 8;
        qint64 is_iOS = 1;
        QString own_private;
        QString own_public;
        qint32 ts = 1531224896;
        QString sign;
        QString vpnRouteSwitchState = QStringLiteral("1");
        qint64 is_callback_ip = 0;
        QString log_path;
        qint64 interval_time = 50;
        qint64 is_add = 0;
        qint64 flow_status = 0;
        qint64 device_type = 3;

        nlohmann::json encode() const;
        static std::optional<BTModel> decode(const nlohmann::json &object);
        friend bool operator==(const BTModel &, const BTModel &) = default;
    };

    struct NEModel
    {
        QString routeTable;

        nlohmann::json encode() const;
        static std::optional<NEModel> decode(const nlohmann::json &object);
        friend bool operator==(const NEModel &, const NEModel &) = default;
    };

    BTModel btModel;
    NEModel neModel;

    nlohmann::json encode() const;
    static std::optional<TunnelModel> decode(const nlohmann::json &object);

    friend bool operator==(const TunnelModel &, const TunnelModel &) = default;
};
