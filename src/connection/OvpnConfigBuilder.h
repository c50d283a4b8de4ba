#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

#include "WayModel.h"

// The texts the helper tool receives with ovConfig: the OpenVPN client
// configuration (with the route lines of the line's route file) and the
// credentials. Every value from the service is checked before it goes into a
// text; bad data gives no text at all.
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
    };

    struct Result
    {
        bool ok = false;
        QString error;             // what is wrong (no secret in it)
        QString config;            // the configuration text
        QByteArray credentials;    // the credentials text
        QStringList routeNetworks; // networks of the route lines, in file order
    };

    // The helper tool's limits on the two texts.
    static constexpr qsizetype kMaxConfigBytes = 256 * 1024;
    static constexpr qsizetype kMaxCredentialsBytes = 4096;

    static Result build(const Input &input);

    // The route lines of a route file: "route <network> <mask> <gateway word>\n"
    // per line of the form "<network> mask <netmask>", in file order; other
    // lines are skipped. Lines split at LF and CR. Nothing and *error set when
    // a route line holds anything but a dotted-quad network and a contiguous
    // mask.
    static std::optional<QString> routeLines(const QString &fileText, bool black, QStringList *networks,
                                             QString *error);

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
