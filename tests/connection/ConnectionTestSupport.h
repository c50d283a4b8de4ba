/*
 * Builds the fixed inputs for tests of the connection controller and reads back what it sends to
 * the helper. The settings, the line and the route file describe one deployment, and
 * linuxUpOutput() by default uses the same entrance address and port as line(), so a test that
 * changes one side has to change the other. parseFrames() works in the opposite direction and
 * splits the helper's input into its messages. settle() lets background work and queued calls
 * finish before a test looks at results.
 */
#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>
#include <nlohmann/json.hpp>

#include <optional>

#include "DeploymentSettings.h"
#include "RouteFileDownloader.h"
#include "TestEnv.h"
#include "WayModel.h"

namespace conntest {

// A certificate authority in the form the deployment setting has (the
// configuration only checks its form: markers and base64 lines).
inline QString testCa()
{
    return QStringLiteral("-----BEGIN CERTIFICATE-----\n"
                          "MIIBszCCAVmgAwIBAgIUQ2VydGlmaWNhdGUgZm9yIHRlc3RzIG9ubHkwCgYIKoZI\n"
                          "zj0EAwIwFzEVMBMGA1UEAwwMVmVsdG8gVGVzdCBDQTAeFw0yNTAxMDEwMDAwMDBa\n"
                          "Fw0yNjAxMDEwMDAwMDBaMBcxFTATBgNVBAMMDFZlbHRvIFRlc3QgQ0E=\n"
                          "-----END CERTIFICATE-----\n");
}

// An OpenVPN static key as "openvpn --genkey secret" writes it (comment lines first).
inline QString testStaticKey()
{
    QString key = QStringLiteral("#\n# 2048 bit OpenVPN static key\n#\n-----BEGIN OpenVPN Static key V1-----\n");
    // Each pass makes one line of 32 hex digits by repeating a two-digit number 16 times, so i =
    // 10 gives "0a0a...0a". Sixteen lines of 16 bytes are 256 bytes, the 2048 bits named in the
    // header.
    for (int i = 0; i < 16; ++i)
        key += QStringLiteral("%1").arg(i, 2, 16, QLatin1Char('0')).repeated(16) + QLatin1Char('\n');
    key += QStringLiteral("-----END OpenVPN Static key V1-----\n");
    return key;
}

inline nlohmann::json openVpnSettings()
{
    // nlohmann::json does not take QString, hence the conversions; the braced pairs become an
    // object because the first item of each is a string.
    return {{SettingKey::OpenVpnCa, testCa().toStdString()}, {SettingKey::OpenVpnTlsAuth, testStaticKey().toStdString()}};
}

inline WayModel line(const QString &routeMd5 = QString(), const QString &isBlack = QStringLiteral("0"))
{
    WayModel w;
    w.name = QStringLiteral("Tokyo 1");
    w.ip = QStringLiteral("198.51.100.10");
    w.port = QStringLiteral("1194");
    w.username = QStringLiteral("line-user");
    w.password = QStringLiteral("line-pass");
    // The caller's value goes in unchanged; to have a route file behind the line, pass the same
    // name to writeRouteFile().
    w.route_md5 = routeMd5;
    w.is_black = isBlack;
    w.line_id = QStringLiteral("77");
    w.dedicated_id = QStringLiteral("5");
    w.entrance_id = QStringLiteral("11");
    w.export_id = QStringLiteral("12");
    return w;
}

// Writes a route file into the caches folder under a 32-digit name.
inline void writeRouteFile(const QString &md5, const QByteArray &text)
{
    const QString path = RouteFileDownloader::routeFilePath(md5);
    // QFile::open() creates a file but not its missing parent folders. Truncate makes a second
    // call with the same name replace the earlier text.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write(text);
}

inline QString md5Name(char digit)
{
    // Different digits give different file names: 'a' yields "aaaa..." with 32 characters. The
    // name is not computed from any content.
    return QString(32, QLatin1Char(digit));
}

// What Debian's OpenVPN 2.6 client prints at level 3 when the tunnel comes up
// (lines of a real run, shortened where they say nothing to the parser).
inline QByteArray linuxUpOutput(const QString &entrance = QStringLiteral("198.51.100.10"),
                                const QString &gateway = QStringLiteral("192.0.2.1"))
{
    const QString t = QStringLiteral("2025-01-01 10:00:00 ");
    const QStringList lines = {
        QStringLiteral("Note: Kernel support for ovpn-dco missing, disabling data channel offload."),
        QStringLiteral("OpenVPN 2.6.14 x86_64-pc-linux-gnu [SSL (OpenSSL)] [LZO] [LZ4] [EPOLL] [PKCS11] [MH/PKTINFO] [AEAD] [DCO]"),
        QStringLiteral("TCP/UDP: Preserving recently used remote address: [AF_INET]%1:1194").arg(entrance),
        QStringLiteral("UDPv4 link remote: [AF_INET]%1:1194").arg(entrance),
        QStringLiteral("TLS: Initial packet from [AF_INET]%1:1194, sid=98545c5d bd235853").arg(entrance),
        QStringLiteral("[server] Peer Connection Initiated with [AF_INET]%1:1194").arg(entrance),
        QStringLiteral("PUSH: Received control message: 'PUSH_REPLY,route-gateway 10.8.0.1,topology subnet,ping 2,"
                       "ping-restart 10,ifconfig 10.8.0.2 255.255.255.0,peer-id 1,cipher AES-256-GCM'"),
        QStringLiteral("net_route_v4_best_gw query: dst 0.0.0.0"),
        QStringLiteral("net_route_v4_best_gw result: via %1 dev cli0").arg(gateway),
        QStringLiteral("ROUTE_GATEWAY %1/255.255.255.0 IFACE=cli0 HWADDR=02:7f:9c:60:d9:65").arg(gateway),
        QStringLiteral("TUN/TAP device tun0 opened"),
        QStringLiteral("net_iface_mtu_set: mtu 1500 for tun0"),
        QStringLiteral("net_iface_up: set tun0 up"),
        QStringLiteral("net_addr_v4_add: 10.8.0.2/24 dev tun0"),
        QStringLiteral("net_route_v4_add: 0.0.0.0/0 via 10.8.0.1 dev [NULL] table 0 metric -1"),
        QStringLiteral("net_route_v4_add: %1/32 via %2 dev [NULL] table 0 metric -1").arg(entrance, gateway),
        QStringLiteral("net_route_v4_add: 10.20.0.0/16 via 10.8.0.1 dev [NULL] table 0 metric -1"),
        QStringLiteral("Initialization Sequence Completed"),
        QStringLiteral("Data Channel: cipher 'AES-256-GCM', peer-id: 1"),
    };
    QString s;
    // The last line gets its newline too, so a reader that works line by line is not left with an
    // unfinished one.
    for (const QString &l : lines)
        s += t + l + QLatin1Char('\n');
    return s.toUtf8();
}

// The frames of the helper's standard input: "<length>\n<bytes>" one after another.
inline std::optional<QList<QByteArray>> parseFrames(QByteArray data)
{
    // Empty input is valid and gives an empty list, whereas nullopt means a malformed or cut-off
    // stream. "5\nhello2\nok" gives "hello" and "ok".
    QList<QByteArray> frames;
    while (!data.isEmpty()) {
        const qsizetype nl = data.indexOf('\n');
        // Rejects a missing newline (-1), an empty length (0) and a length text of more than seven
        // characters.
        if (nl <= 0 || nl > 7)
            return std::nullopt;
        bool ok = false;
        const qsizetype length = data.left(nl).toLongLong(&ok);
        // A frame must be complete: "5\nhel" has 5 bytes but needs 1 + 1 + 5 = 7, so the result is
        // nullopt.
        if (!ok || data.size() < nl + 1 + length)
            return std::nullopt;
        frames << data.mid(nl + 1, length);
        data = data.mid(nl + 1 + length);
    }
    return frames;
}

// Runs the event loop until the controller's background work and the calls it
// queued to the main thread are done.
template <typename Manager>
void settle(Manager &manager)
{
    // One round is not enough, because a call delivered by processEvents() can start new
    // background work, and that work can queue further calls.
    for (int round = 0; round < 4; ++round) {
        testenv::waitUntil([&] { return !manager.hasPendingWork(); }, 10000);
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
}

} // namespace conntest
