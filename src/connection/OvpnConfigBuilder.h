#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

#include "Ipv4Net.h"
#include "RouteRules.h"
#include "WayModel.h"

// The texts the helper tool receives with ovConfig: the OpenVPN client
// configuration (with the route lines of the line's route file) and the
// credentials. Every value from the service is checked before it goes into a
// text; bad data gives no text at all. Routes follow the helper's own route
// rules (RouteRules): a route file line the helper would refuse is left out
// (and reported), an entrance it would refuse fails the build.
class OvpnConfigBuilder
{
public:
    struct Input
    {
        WayModel way;
        bool black = false;        // a black-list line: the default route goes into the tunnel
        QString routeFileText;     // "" when the line has no route file
        QString certificateAuthority; // deployment setting: PEM certificate(s)
        QString staticKey;         // deployment setting: OpenVPN static key, version 1
        QString authPath;          // the credentials file named in the configuration
        // The machine's own networks, which no route may lie inside (the
        // helper reads the same list when it checks the configuration).
        std::vector<routerules::Ipv4Net> machineNetworks;
    };

    enum class Fault {
        none,
        lineData,         // the line's values are malformed
        unusableEntrance, // the entrance is an address no route may name here
        settings,         // the deployment's OpenVPN material is missing or malformed
    };

    struct Result
    {
        bool ok = false;
        Fault fault = Fault::none;
        QString error;             // what is wrong (no secret in it)
        QString config;            // the configuration text
        QByteArray credentials;    // the credentials text
        QStringList routeNetworks; // networks of the route lines, in file order
        QStringList skippedRoutes; // why each route file line was left out, for the log
    };

    // The helper tool's limits on the two texts.
    static constexpr qsizetype kMaxConfigBytes = 256 * 1024;
    static constexpr qsizetype kMaxCredentialsBytes = 4096;

    static Result build(const Input &input);

    // The route lines of a route file: "route <network> <mask> <gateway word>\n"
    // per line of the form "<network> mask <netmask>", in file order; other
    // lines are skipped. Lines split at LF and CR. Nothing and *error set when
    // a route line holds anything but a dotted-quad network and a contiguous
    // mask. A route the route rules refuse (inside a reserved range or one of
    // machineNetworks) is left out, and *skipped gets a line saying why; so
    // is every route past the first room (a configuration holds at most
    // RouteRules::kMaxRouteLines route lines, the helper refuses more).
    static std::optional<QString> routeLines(const QString &fileText, bool black, QStringList *networks,
                                             QString *error,
                                             const std::vector<routerules::Ipv4Net> &machineNetworks = {},
                                             QStringList *skipped = nullptr,
                                             int room = routerules::RouteRules::kMaxRouteLines);

    // username + "\n" + password + "\n".
    static QByteArray authText(const WayModel &way);

    // True when a route file marks its line as a black list.
    static bool marksBlackList(const QString &fileText);

    // The configuration without its static-key block, for the log.
    static QString withoutStaticKey(const QString &config);

    // The deployment settings in the form the configuration takes them (line
    // ends normalised, comment and blank lines of the key dropped); nothing
    // when the text is not of that kind.
    static std::optional<QString> certificateAuthorityBlock(const QString &text);
    static std::optional<QString> staticKeyBlock(const QString &text);

    // A credential: no CR, LF or NUL.
    static bool isCredential(const QString &text);
};
