/*
 * Turns a server profile into the forms the client needs: the stored dictionary, the local proxy's
 * configuration, the share link and the title shown to the user. Stored data enters through
 * fromDictionary(), which settles the uuid and leaves the rest to apply(). That checks the
 * required values before it assigns the first field and ends with normaliseNames(), on whose lower
 * case the later comparisons with "plain" and "origin" rely.
 */
#include "ServerProfile.h"

#include <QRegularExpression>

#include <arpa/inet.h>

#include "ListenAddress.h"
#include "ProxySettings.h"
#include "base/Uuid.h"

ServerProfile::ServerProfile() : uuid(makeUUIDString().toUpper()) {}

ServerProfile::ServerProfile(const QString &id) : uuid(id) {}

std::optional<ServerProfile> ServerProfile::fromDictionary(const QVariantMap &dictionary)
{
    const QVariant id = dictionary.value(QStringLiteral("Id"));
    ServerProfile profile = id.typeId() == QMetaType::QString ? ServerProfile(id.toString()) : ServerProfile();
    if (!profile.apply(dictionary))
        return std::nullopt;
    return profile;
}

bool ServerProfile::apply(const QVariantMap &d)
{
    auto isText = [&](const char *key) { return d.value(QLatin1String(key)).typeId() == QMetaType::QString; };
    const QVariant port = d.value(QStringLiteral("ServerPort"));
    bool portOk = false;
    const qlonglong portValue = port.toLongLong(&portOk);
    // The port's type is tested on its own because QVariant would convert a text such as "8388" to
    // a number without complaint.
    if (!isText("ServerHost") || !isText("Method") || !isText("Password") || !port.isValid() ||
        port.typeId() == QMetaType::QString || !portOk)
        return false;
    serverHost = d.value(QStringLiteral("ServerHost")).toString();
    serverPort = quint16(portValue & 0xffff);
    method = d.value(QStringLiteral("Method")).toString();
    password = d.value(QStringLiteral("Password")).toString();
    // A key that is missing or not text leaves the field alone: a new profile keeps its defaults
    // ("origin", "plain"), one that is filled again keeps its former value.
    auto optional = [&](const char *key, QString &field) {
        if (isText(key))
            field = d.value(QLatin1String(key)).toString();
    };
    optional("Remark", remark);
    optional("ssrObfs", ssrObfs);
    optional("ssrObfsParam", ssrObfsParam);
    optional("ssrProtocol", ssrProtocol);
    optional("ssrProtocolParam", ssrProtocolParam);
    optional("ssrGroup", ssrGroup);
    normaliseNames();
    return true;
}

void ServerProfile::normaliseNames()
{
    method = method.toLower();
    ssrProtocol = ssrProtocol.toLower();
    ssrObfs = ssrObfs.toLower();
}

QVariantMap ServerProfile::storedDictionary() const
{
    return {{QStringLiteral("Id"), uuid},
            {QStringLiteral("ServerHost"), serverHost},
            {QStringLiteral("ServerPort"), int(serverPort)},
            {QStringLiteral("Method"), method},
            {QStringLiteral("Password"), password},
            {QStringLiteral("Remark"), remark},
            {QStringLiteral("ssrProtocol"), ssrProtocol},
            {QStringLiteral("ssrProtocolParam"), ssrProtocolParam},
            {QStringLiteral("ssrObfs"), ssrObfs},
            {QStringLiteral("ssrObfsParam"), ssrObfsParam},
            {QStringLiteral("ssrGroup"), ssrGroup}};
}

QVariantMap ServerProfile::ssLocalConfig() const
{
    const ProxySettings &settings = ProxySettings::shared();
    QVariantMap config{{QStringLiteral("server"), serverHost},
                       {QStringLiteral("server_port"), int(serverPort)},
                       {QStringLiteral("password"), password},
                       {QStringLiteral("method"), method},
                       {QStringLiteral("local_port"), int(quint16(settings.socks5ListenPort()))},
                       {QStringLiteral("local_address"),
                        ListenAddress::parse(settings.socks5ListenAddress()).value_or(settings.socks5ListenAddress())},
                       {QStringLiteral("timeout"), qint64(quint32(settings.socks5Timeout()))}};
    if (!ssrObfs.isEmpty()) {
        config.insert(QStringLiteral("protocol"), ssrProtocol);
        config.insert(QStringLiteral("protocol_param"), ssrProtocolParam);
        config.insert(QStringLiteral("obfs"), ssrObfs);
        config.insert(QStringLiteral("obfs_param"), ssrObfsParam);
    }
    return config;
}

bool ServerProfile::isIPAddress(const QString &text)
{
    // inet_pton reads up to the first NUL: "10.0.0.1\0anything" is no address.
    if (text.contains(QChar(u'\0')))
        return false;
    const QByteArray bytes = text.toUtf8();
    // Sixteen bytes hold an IPv6 address, the larger of the two results; only the success of the
    // parse matters, not the bytes.
    unsigned char buffer[16];
    return inet_pton(AF_INET6, bytes.constData(), buffer) == 1 || inet_pton(AF_INET, bytes.constData(), buffer) == 1;
}

bool ServerProfile::isValid() const
{
    // The whole text: "$" alone would also pass a name followed by a line break.
    static const QRegularExpression hostName(QRegularExpression::anchoredPattern(QStringLiteral(
        "(([a-zA-Z0-9_]|[a-zA-Z0-9_][a-zA-Z0-9\\-_]*[a-zA-Z0-9_])\\.)*([A-Za-z0-9_]|[A-Za-z0-9_][A-Za-z0-9\\-_]*[A-Za-z0-9_])")));
    // A host is an IP address or labels joined by dots, where no label is empty or has a hyphen at
    // either end: "my-host.example" passes, "-host.example" and "a..b" do not. An empty host fails
    // too.
    if (!isIPAddress(serverHost) && !hostName.match(serverHost).hasMatch())
        return false;
    if (password.isEmpty())
        return false;
    return ssrProtocol.isEmpty() == ssrObfs.isEmpty();
}

bool ServerProfile::isRunnableByLocalProxy() const
{
    const bool plainObfs = ssrObfs.isEmpty() || ssrObfs == QLatin1String("plain");
    const bool plainProtocol = ssrProtocol.isEmpty() || ssrProtocol == QLatin1String("origin");
    return plainObfs && plainProtocol;
}

QStringList ServerProfile::sameServerKey() const
{
    return {serverHost, QString::number(serverPort), password,         ssrProtocol,
            ssrObfs,    ssrObfsParam,                ssrProtocolParam, remark};
}

QString EncodeURLSafeBase64(const QString &text)
{
    // The input "a" is "YQ==" in base64 and comes out as "YQ".
    return QString::fromLatin1(
        text.toUtf8().toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

QString ServerProfile::shareText() const
{
    if (ssrObfs == QLatin1String("plain")) {
        const QString plain = method + QLatin1Char(':') + password + QLatin1Char('@') + serverHost + QLatin1Char(':') +
                              QString::number(serverPort);
        QString encoded = QString::fromLatin1(plain.toUtf8().toBase64());
        while (encoded.endsWith(QLatin1Char('=')))
            encoded.chop(1);
        return QStringLiteral("ss://") + encoded;
    }
    // Password, parameters, remark and group are encoded one by one before the whole is encoded
    // again, so a ":" or "&" inside them cannot be taken for a separator.
    const QString main = serverHost + QLatin1Char(':') + QString::number(serverPort) + QLatin1Char(':') + ssrProtocol +
                         QLatin1Char(':') + method + QLatin1Char(':') + ssrObfs + QLatin1Char(':') +
                         EncodeURLSafeBase64(password) + QStringLiteral("/?") + QStringLiteral("obfsparam=") +
                         EncodeURLSafeBase64(ssrObfsParam) + QStringLiteral("&protoparam=") +
                         EncodeURLSafeBase64(ssrProtocolParam) + QStringLiteral("&remarks=") +
                         EncodeURLSafeBase64(remark) + QStringLiteral("&group=") + EncodeURLSafeBase64(ssrGroup);
    return QStringLiteral("ssr://") + EncodeURLSafeBase64(main);
}

std::optional<QUrl> ServerProfile::shareURL() const
{
    const QString text = shareText();
    const QUrl url(text, QUrl::TolerantMode);
    if (url.isValid())
        return url;
    // A standard base64 body with "+" or "/" is no host name: keep it opaque.
    const qsizetype colon = text.indexOf(QLatin1Char(':'));
    QUrl opaque;
    opaque.setScheme(text.left(colon));
    opaque.setPath(text.mid(colon + 3), QUrl::TolerantMode);
    if (!opaque.isValid())
        return std::nullopt;
    return opaque;
}

QString ServerProfile::displayTitle() const
{
    const QString address = serverHost + QLatin1Char(':') + QString::number(serverPort);
    return remark.isEmpty() ? address : remark + QStringLiteral(" (") + address + QLatin1Char(')');
}
