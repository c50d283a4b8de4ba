#pragma once

#include <QMetaType>
#include <QString>

#include <optional>

// The connection state with its raw values.
enum class VPNStatus : int {
    connecting = 1,    // a start has begun; the tunnel is being brought up
    on = 2,            // the tunnel is up, routes and DNS are switched
    disconnecting = 3, // a stop (or the clean-up after a failed start) is running
    off = 4,           // no tunnel; the state after construction
};

// The state of a raw value; nothing outside 1..4.
inline std::optional<VPNStatus> vpnStatusFromRaw(int raw)
{
    if (raw < 1 || raw > 4)
        return std::nullopt;
    return static_cast<VPNStatus>(raw);
}

inline int rawValue(VPNStatus status)
{
    return static_cast<int>(status);
}

inline QString vpnStatusName(VPNStatus status)
{
    switch (status) {
    case VPNStatus::connecting:
        return QStringLiteral("connecting");
    case VPNStatus::on:
        return QStringLiteral("on");
    case VPNStatus::disconnecting:
        return QStringLiteral("disconnecting");
    case VPNStatus::off:
        return QStringLiteral("off");
    }
    return QString();
}

Q_DECLARE_METATYPE(VPNStatus)
