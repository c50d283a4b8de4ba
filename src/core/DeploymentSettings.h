#pragma once

#include <QMutex>
#include <QString>
#include <QStringList>
#include <nlohmann/json.hpp>

// Values that belong to a deployment rather than to the code: the API bases,
// the signing salt, the reply key pair, the OpenVPN CA and static key, the zip
// password, DNS servers and the like. They are read from one JSON file whose
// path is $VELTO_SETTINGS or, without it, "deployment.json" in the user's
// config folder. No key, salt or password is compiled in.
class DeploymentSettings
{
public:
    static DeploymentSettings &shared();

    // $VELTO_SETTINGS, else <config>/velto/deployment.json.
    static QString defaultPath();

    // Replaces the current values with the file's. On failure the values are
    // left as they were and *error names the file and what is wrong with it.
    bool load(const QString &path, QString *error = nullptr);
    // Loads defaultPath() once; later calls return the first outcome.
    bool ensureLoaded(QString *error = nullptr);
    // Replaces the values directly (tests, the development service).
    void setValues(const nlohmann::json &values);
    nlohmann::json values() const;

    bool isLoaded() const;
    QString path() const;

    QString string(const char *key, const QString &fallback = {}) const;
    QStringList stringList(const char *key) const;
    bool boolean(const char *key, bool fallback = false) const;
    qint64 integer(const char *key, qint64 fallback = 0) const;
    bool contains(const char *key) const;

private:
    DeploymentSettings() = default;
    nlohmann::json lookup(const char *key) const;

    mutable QMutex m_mutex;
    nlohmann::json m_values = nlohmann::json::object();
    QString m_path;
    bool m_loaded = false;
    bool m_attempted = false;
    QString m_firstError;
};

// The keys of the settings file.
namespace SettingKey {
inline constexpr char ApiBases[] = "api_bases";                // list of three base URLs, tried in order
inline constexpr char AllowPlainHttp[] = "allow_plain_http";   // use http:// bases and addresses
inline constexpr char SignSalt[] = "sign_salt";                // request signing salt
inline constexpr char ReplyPrivateKey[] = "reply_private_key"; // PEM: decrypts reply payloads
inline constexpr char ReplyPublicKey[] = "reply_public_key";   // PEM: the service encrypts with it
inline constexpr char ChannelMarkerDir[] = "channel_marker_dir"; // root-owned folder holding the channel marker
inline constexpr char ImageHost[] = "image_host";              // default host of service images
inline constexpr char OpenVpnCa[] = "openvpn_ca";              // PEM of the OpenVPN CA
inline constexpr char OpenVpnTlsAuth[] = "openvpn_tls_auth";   // OpenVPN static key text
inline constexpr char ZipPassword[] = "zip_password";          // password of the game archives
inline constexpr char DnsServers[] = "dns_servers";            // list of DNS server addresses
inline constexpr char DigestSuffix[] = "digest_suffix";        // suffix of StringHelper::saltedDigest
inline constexpr char WebHosts[] = "web_hosts";                // hosts ("host" or "host:port") of the service's web pages
inline constexpr char WebSite[] = "web_site";                  // base address of the service's web site
inline constexpr char TermsFile[] = "terms_file";              // path of the terms-of-service text
} // namespace SettingKey
