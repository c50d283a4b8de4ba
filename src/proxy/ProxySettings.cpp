/*
 * Reads and writes named keys of one INI file through a few small helpers: boolValue(), intValue()
 * and text() turn a stored value into its type or a fallback, and set() stores one. Ranges and
 * meanings are not checked here, so callers do that. shared() opens the file on first use and
 * hands out the same object until setFileForTesting() replaces it. The functions at the end turn a
 * mode action into the pair of texts to store, and recognise the ACL file names.
 */
#include "ProxySettings.h"

#include <QDir>
#include <QStandardPaths>

namespace {

QString defaultPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/velto/proxy.conf");
}

std::unique_ptr<ProxySettings> &instance()
{
    // A function's static is built on first use, so shared() also works when it is called during
    // the start-up of other static objects.
    static std::unique_ptr<ProxySettings> settings;
    return settings;
}

} // namespace

ProxySettings::ProxySettings(const QString &path) : m_settings(std::make_unique<QSettings>(path, QSettings::IniFormat))
{
}

ProxySettings &ProxySettings::shared()
{
    auto &settings = instance();
    // Plain new, because the constructor is private and std::make_unique could not call it.
    if (!settings)
        settings.reset(new ProxySettings(defaultPath()));
    return *settings;
}

void ProxySettings::setFileForTesting(const QString &path)
{
    // Destroys the current object, so a reference taken from shared() earlier must not be used
    // afterwards. An empty path leaves none, and the next shared() opens the default file again.
    instance().reset(path.isEmpty() ? nullptr : new ProxySettings(path));
}

bool ProxySettings::boolValue(const char *key) const
{
    // An INI file gives its values back as text; QVariant reads "false", "0" and an empty text as
    // false and other text as true.
    return m_settings->value(QLatin1String(key), false).toBool();
}

int ProxySettings::intValue(const char *key, int fallback) const
{
    bool ok = false;
    const int value = m_settings->value(QLatin1String(key)).toInt(&ok);
    // The fallback covers a missing key and text that is no number. For the SOCKS5 port, "1090"
    // gives 1090, "abc" gives 1086, and a stored 0 stays 0.
    return ok ? value : fallback;
}

std::optional<QString> ProxySettings::text(const char *key) const
{
    const QVariant value = m_settings->value(QLatin1String(key));
    // Keeps a key never written apart from one stored as an empty text. Callers that use
    // value_or() therefore get their default only for the missing key; a stored empty address
    // comes back empty.
    if (!value.isValid())
        return std::nullopt;
    return value.toString();
}

void ProxySettings::set(const char *key, const QVariant &value)
{
    m_settings->setValue(QLatin1String(key), value);
}

bool ProxySettings::proxyOn() const { return boolValue("ProxyOn"); }
void ProxySettings::setProxyOn(bool on) { set("ProxyOn", on); }
std::optional<QString> ProxySettings::proxyRunningMode() const { return text("ProxyRunningMode"); }
void ProxySettings::setProxyRunningMode(const QString &mode) { set("ProxyRunningMode", mode); }
std::optional<QString> ProxySettings::aclFileName() const { return text("ACLFileName"); }
void ProxySettings::setAclFileName(const QString &name) { set("ACLFileName", name); }

QString ProxySettings::socks5ListenAddress() const
{
    // The dot in the key is plain text to QSettings, which groups by slash, so
    // "LocalSocks5.ListenPort" and "LocalSocks5.ListenPort.Old" are two independent keys.
    return text("LocalSocks5.ListenAddress").value_or(QLatin1String(kDefaultListenAddress));
}
void ProxySettings::setSocks5ListenAddress(const QString &address) { set("LocalSocks5.ListenAddress", address); }
int ProxySettings::socks5ListenPort() const { return intValue("LocalSocks5.ListenPort", kDefaultSocks5Port); }
void ProxySettings::setSocks5ListenPort(int port) { set("LocalSocks5.ListenPort", port); }
// 0 means that no earlier port has been recorded.
int ProxySettings::socks5ListenPortOld() const { return intValue("LocalSocks5.ListenPort.Old"); }
void ProxySettings::setSocks5ListenPortOld(int port) { set("LocalSocks5.ListenPort.Old", port); }
int ProxySettings::socks5Timeout() const { return intValue("LocalSocks5.Timeout", kDefaultTimeout); }
void ProxySettings::setSocks5Timeout(int seconds) { set("LocalSocks5.Timeout", seconds); }
bool ProxySettings::socks5EnableUdpRelay() const { return boolValue("LocalSocks5.EnableUDPRelay"); }
void ProxySettings::setSocks5EnableUdpRelay(bool on) { set("LocalSocks5.EnableUDPRelay", on); }
bool ProxySettings::socks5EnableVerboseMode() const { return boolValue("LocalSocks5.EnableVerboseMode"); }
void ProxySettings::setSocks5EnableVerboseMode(bool on) { set("LocalSocks5.EnableVerboseMode", on); }

// The flag is only stored here; no accessor of this class consults it.
bool ProxySettings::listenBeyondLoopback() const { return boolValue("ListenBeyondLoopback"); }
void ProxySettings::setListenBeyondLoopback(bool on) { set("ListenBeyondLoopback", on); }

bool ProxySettings::localHttpOn() const { return boolValue("LocalHTTPOn"); }
void ProxySettings::setLocalHttpOn(bool on) { set("LocalHTTPOn", on); }
QString ProxySettings::httpListenAddress() const
{
    return text("LocalHTTP.ListenAddress").value_or(QLatin1String(kDefaultListenAddress));
}
void ProxySettings::setHttpListenAddress(const QString &address) { set("LocalHTTP.ListenAddress", address); }
int ProxySettings::httpListenPort() const { return intValue("LocalHTTP.ListenPort", kDefaultHttpPort); }
void ProxySettings::setHttpListenPort(int port) { set("LocalHTTP.ListenPort", port); }
bool ProxySettings::httpFollowGlobal() const { return boolValue("LocalHTTP.FollowGlobal"); }
void ProxySettings::setHttpFollowGlobal(bool on) { set("LocalHTTP.FollowGlobal", on); }

QString ProxySettings::pacServerListenAddress() const
{
    return text("PacServer.ListenAddress").value_or(QLatin1String(kDefaultListenAddress));
}
void ProxySettings::setPacServerListenAddress(const QString &address) { set("PacServer.ListenAddress", address); }
int ProxySettings::pacServerListenPort() const { return intValue("PacServer.ListenPort", kDefaultPacPort); }
void ProxySettings::setPacServerListenPort(int port) { set("PacServer.ListenPort", port); }
// For the three list addresses a missing key and a stored empty text look the same to the caller:
// an empty string.
QString ProxySettings::gfwListUrl() const { return text("GFWListURL").value_or(QString()); }
void ProxySettings::setGfwListUrl(const QString &url) { set("GFWListURL", url); }
QString ProxySettings::aclWhiteListUrl() const { return text("ACLWhiteListURL").value_or(QString()); }
void ProxySettings::setAclWhiteListUrl(const QString &url) { set("ACLWhiteListURL", url); }
QString ProxySettings::aclAutoListUrl() const { return text("ACLAutoListURL").value_or(QString()); }
void ProxySettings::setAclAutoListUrl(const QString &url) { set("ACLAutoListURL", url); }

bool ProxySettings::autoConfigureNetworkServices() const { return boolValue("AutoConfigureNetworkServices"); }
void ProxySettings::setAutoConfigureNetworkServices(bool on) { set("AutoConfigureNetworkServices", on); }
std::optional<QStringList> ProxySettings::proxy4NetworkServices() const
{
    const QVariant value = m_settings->value(QStringLiteral("Proxy4NetworkServices"));
    // QSettings writes an empty list to an INI file as an invalid value, so a list stored empty
    // can also read as absent once the file is loaded again.
    if (!value.isValid())
        return std::nullopt;
    return value.toStringList();
}
void ProxySettings::setProxy4NetworkServices(const QStringList &keys) { set("Proxy4NetworkServices", keys); }

std::optional<QVariantList> ProxySettings::serverProfiles() const
{
    const QVariant value = m_settings->value(QStringLiteral("ServerProfiles"));
    if (!value.isValid())
        return std::nullopt;
    return value.toList();
}
void ProxySettings::setServerProfiles(const QVariantList &profiles) { set("ServerProfiles", profiles); }
std::optional<QString> ProxySettings::activeServerProfileId() const { return text("ActiveServerProfileId"); }
void ProxySettings::setActiveServerProfileId(const QString &id) { set("ActiveServerProfileId", id); }
// Removing the key makes activeServerProfileId() return nullopt; storing an empty id would return
// an empty text instead.
void ProxySettings::removeActiveServerProfileId() { m_settings->remove(QStringLiteral("ActiveServerProfileId")); }
QStringList ProxySettings::serverPasswordsPending() const
{
    return m_settings->value(QStringLiteral("ServerPasswordsPending")).toStringList();
}
void ProxySettings::setServerPasswordsPending(const QStringList &uuids)
{
    // serverPasswordsPending() reads a missing key as an empty list, so removing it loses nothing
    // for readers.
    if (uuids.isEmpty())
        m_settings->remove(QStringLiteral("ServerPasswordsPending"));
    else
        set("ServerPasswordsPending", uuids);
}
std::optional<QVariantList> ProxySettings::subscribes() const
{
    const QVariant value = m_settings->value(QStringLiteral("Subscribes"));
    if (!value.isValid())
        return std::nullopt;
    return value.toList();
}
void ProxySettings::setSubscribes(const QVariantList &subscribes) { set("Subscribes", subscribes); }

bool ProxySettings::connectAtLaunch() const { return boolValue("ConnectAtLaunch"); }
void ProxySettings::setConnectAtLaunch(bool on) { set("ConnectAtLaunch", on); }
bool ProxySettings::autoCheckUpdate() const { return boolValue("AutoCheckUpdate"); }
void ProxySettings::setAutoCheckUpdate(bool on) { set("AutoCheckUpdate", on); }
bool ProxySettings::autoUpdateSubscribe() const { return boolValue("AutoUpdateSubscribe"); }
void ProxySettings::setAutoUpdateSubscribe(bool on) { set("AutoUpdateSubscribe", on); }
bool ProxySettings::enableShowSpeed() const { return boolValue("enable_showSpeed"); }
void ProxySettings::setEnableShowSpeed(bool on) { set("enable_showSpeed", on); }

// QSettings also writes by itself from the event loop and when destroyed; this is for callers that
// cannot wait for that. It also takes in changes other processes made to the file.
void ProxySettings::sync() { m_settings->sync(); }
// The listen defaults survive this, because they are constants in the code and not entries of the
// file.
void ProxySettings::clearForTesting() { m_settings->clear(); }

// The file name is empty for the modes that use no ACL file. The three ACL actions share the mode
// "whiteList", so the mode alone does not tell them apart: aclBackChn gives "whiteList" with
// "backchn.acl", whiteList gives "whiteList" with "chn.acl". Both halves have to be stored
// together.
ProxyModePair proxyModePair(ProxyModeAction action)
{
    switch (action) {
    case ProxyModeAction::pac: return {"auto", ""};
    case ProxyModeAction::global: return {"global", ""};
    case ProxyModeAction::manual: return {"manual", ""};
    case ProxyModeAction::aclAuto: return {"whiteList", "gfwlist.acl"};
    case ProxyModeAction::aclBackChn: return {"whiteList", "backchn.acl"};
    case ProxyModeAction::whiteList: return {"whiteList", "chn.acl"};
    }
    // Reached only by a value outside the enumerators, which then counts as pac. The switch has no
    // default, so a compiler can warn when a new action lacks its case.
    return {"auto", ""};
}

bool isKnownAclFileName(const QString &name)
{
    // An exact, case-sensitive comparison: a path such as "x/chn.acl" is refused, and so is the
    // empty name of the modes without an ACL file. A new file name in proxyModePair() must be
    // added here too.
    return name == QLatin1String("gfwlist.acl") || name == QLatin1String("backchn.acl") ||
           name == QLatin1String("chn.acl");
}
