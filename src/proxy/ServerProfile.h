#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>

#include <optional>

// One SS or SSR server the local proxy can be handed: address, port, cipher,
// password, remark, the SSR protocol and obfuscation and the subscription
// group. Profiles are told apart by uuid. The profile dictionary (keys "Id",
// "ServerHost", "ServerPort", "Method", "Password", "Remark", "ssrProtocol",
// "ssrProtocolParam", "ssrObfs", "ssrObfsParam", "ssrGroup") is how profiles
// are stored, read from links and carried between windows.
class ServerProfile
{
public:
    ServerProfile();
    explicit ServerProfile(const QString &uuid);

    // A profile restored from a stored dictionary: its "Id" when that is
    // text, else a new uuid; nothing when a required key is missing or holds
    // a value of another type.
    static std::optional<ServerProfile> fromDictionary(const QVariantMap &dictionary);
    // Fills the profile from a dictionary (all keys but "Id"); false, with
    // nothing changed, when "ServerHost", "ServerPort", "Method" or
    // "Password" is missing or of another type.
    bool apply(const QVariantMap &dictionary);

    // Method, protocol and obfuscation in lower case, the one form the local
    // proxy and the stored profiles know; every reader of outside input calls it.
    void normaliseNames();

    QVariantMap storedDictionary() const;
    // The local proxy's configuration (ss-local's JSON keys).
    QVariantMap ssLocalConfig() const;
    bool isValid() const;
    static bool isIPAddress(const QString &text);
    // "ss://" for obfuscation "plain", else "ssr://". QUrl lower-cases the
    // host part, where an ss:// link keeps its base64: show and copy
    // shareText(), never the URL's text.
    std::optional<QUrl> shareURL() const;
    QString shareText() const;
    QString displayTitle() const;
    // True when Debian's ss-local can run the profile: no SSR protocol or
    // obfuscation other than the plain ones.
    bool isRunnableByLocalProxy() const;
    // The fields by which two profiles are the same server (what
    // ServerProfileManager::indexOfSameProfile compares): all but the
    // identifier, the method and the group.
    QStringList sameServerKey() const;

    QString uuid;
    QString serverHost;
    quint16 serverPort = 8379;
    QString method = QStringLiteral("aes-128-cfb");
    QString password;
    QString remark;
    QString ssrProtocol = QStringLiteral("origin");
    QString ssrProtocolParam;
    QString ssrObfs = QStringLiteral("plain");
    QString ssrObfsParam;
    QString ssrGroup;
    std::optional<QString> latency;
};

// The URL-safe base64 of the text's UTF-8 bytes, without "=" fill.
QString EncodeURLSafeBase64(const QString &text);
