#pragma once

#include <QSettings>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <memory>
#include <optional>

// The proxy client's settings, one typed accessor per key, kept in one
// QSettings file ("<config>/velto/proxy.conf"). Keys never written read as
// 0, false or absent, except the listen addresses, ports and time-out, which
// have defaults registered here (loopback, ports clear of other programs').
// Writes take effect at once for later reads; main thread for writes.
class ProxySettings
{
public:
    // The settings the process uses; tests point it at a file of their own.
    static ProxySettings &shared();
    static void setFileForTesting(const QString &path);
    QString fileName() const { return m_settings->fileName(); }

    // Running state and mode.
    bool proxyOn() const;
    void setProxyOn(bool on);
    std::optional<QString> proxyRunningMode() const;
    void setProxyRunningMode(const QString &mode);
    std::optional<QString> aclFileName() const;
    void setAclFileName(const QString &name);

    // Local SOCKS5 proxy.
    QString socks5ListenAddress() const;
    void setSocks5ListenAddress(const QString &address);
    int socks5ListenPort() const;
    void setSocks5ListenPort(int port);
    int socks5ListenPortOld() const;
    void setSocks5ListenPortOld(int port);
    int socks5Timeout() const;
    void setSocks5Timeout(int seconds);
    bool socks5EnableUdpRelay() const;
    void setSocks5EnableUdpRelay(bool on);
    bool socks5EnableVerboseMode() const;
    void setSocks5EnableVerboseMode(bool on);

    // Listening on addresses other than loopback: only after the user chose
    // it in the advanced window.
    bool listenBeyondLoopback() const;
    void setListenBeyondLoopback(bool on);

    // Local HTTP proxy.
    bool localHttpOn() const;
    void setLocalHttpOn(bool on);
    QString httpListenAddress() const;
    void setHttpListenAddress(const QString &address);
    int httpListenPort() const;
    void setHttpListenPort(int port);
    bool httpFollowGlobal() const;
    void setHttpFollowGlobal(bool on);

    // PAC server and rule lists.
    QString pacServerListenAddress() const;
    void setPacServerListenAddress(const QString &address);
    int pacServerListenPort() const;
    void setPacServerListenPort(int port);
    QString gfwListUrl() const;
    void setGfwListUrl(const QString &url);
    QString aclWhiteListUrl() const;
    void setAclWhiteListUrl(const QString &url);
    QString aclAutoListUrl() const;
    void setAclAutoListUrl(const QString &url);

    // Network services.
    bool autoConfigureNetworkServices() const;
    void setAutoConfigureNetworkServices(bool on);
    std::optional<QStringList> proxy4NetworkServices() const;
    void setProxy4NetworkServices(const QStringList &keys);

    // Server profiles and subscriptions.
    std::optional<QVariantList> serverProfiles() const;
    void setServerProfiles(const QVariantList &profiles);
    std::optional<QString> activeServerProfileId() const;
    void setActiveServerProfileId(const QString &id);
    void removeActiveServerProfileId();
    // The profiles whose latest password is not known to be in the keyring
    // (its write was refused, or had not finished when the client ended):
    // their keyring items are stale. Uuids; an empty list removes the key.
    QStringList serverPasswordsPending() const;
    void setServerPasswordsPending(const QStringList &uuids);
    std::optional<QVariantList> subscribes() const;
    void setSubscribes(const QVariantList &subscribes);

    // Menu switches.
    bool connectAtLaunch() const;
    void setConnectAtLaunch(bool on);
    bool autoCheckUpdate() const;
    void setAutoCheckUpdate(bool on);
    bool autoUpdateSubscribe() const;
    void setAutoUpdateSubscribe(bool on);
    bool enableShowSpeed() const;
    void setEnableShowSpeed(bool on);

    // Every pending write reaches the file now.
    void sync();
    void clearForTesting();

    // The defaults registered for the keys no operation writes.
    static constexpr const char *kDefaultListenAddress = "127.0.0.1";
    static constexpr int kDefaultSocks5Port = 1086;
    static constexpr int kDefaultHttpPort = 1087;
    static constexpr int kDefaultPacPort = 1089;
    static constexpr int kDefaultTimeout = 60;

private:
    explicit ProxySettings(const QString &path);
    bool boolValue(const char *key) const;
    int intValue(const char *key, int fallback = 0) const;
    std::optional<QString> text(const char *key) const;
    void set(const char *key, const QVariant &value);

    std::unique_ptr<QSettings> m_settings;
};

// The mode actions of the proxy menu and the pair each one stores.
enum class ProxyModeAction { pac, global, manual, aclAuto, aclBackChn, whiteList };
struct ProxyModePair
{
    const char *mode;
    const char *aclFileName;
};
ProxyModePair proxyModePair(ProxyModeAction action);
// The three ACL file names the local proxy may be given; anything else is refused.
bool isKnownAclFileName(const QString &name);
