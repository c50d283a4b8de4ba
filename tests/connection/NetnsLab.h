#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

#include "HelperTool.h"

class QProcess;

// The whole-road topology, made and removed by the test (root only), with
// documentation addresses only:
//
//   client ns  <tag>c   <tag>c0 192.0.2.2/24, default via 192.0.2.1,
//                       resolv.conf from /etc/netns/<tag>c/resolv.conf
//   router ns  <tag>r   <tag>r0 192.0.2.1/24, <tag>r1 198.51.100.1/24, forwarding
//   service ns <tag>s   <tag>s0 198.51.100.10/24 (the OpenVPN entrance),
//                       198.51.100.20/32 on lo (the fake service), default via 198.51.100.1
//   tunnel              10.8.0.0/24: in the subnet topology server 10.8.0.1,
//                       client 10.8.0.2; in OpenVPN's default topology (net30)
//                       client 10.8.0.6 with the peer 10.8.0.5
//
// The tag holds the creating process's id, so a later run can remove what a
// crashed run left behind.
class NetnsLab
{
public:
    static constexpr const char *kClientAddress = "192.0.2.2";
    static constexpr const char *kGateway = "192.0.2.1";
    static constexpr const char *kEntrance = "198.51.100.10";
    static constexpr const char *kServiceAddress = "198.51.100.20";
    static constexpr int kServicePort = 8080;
    static constexpr const char *kNamespaceDns = "nameserver 192.0.2.53\n";

    explicit NetnsLab(QString tag);
    ~NetnsLab();

    static QString tagForThisProcess();
    // Removes namespaces, resolv.conf folders and runtime folders of runs
    // whose process is gone.
    static void sweepStale();

    QString client() const { return m_tag + QStringLiteral("c"); }
    QString router() const { return m_tag + QStringLiteral("r"); }
    QString service() const { return m_tag + QStringLiteral("s"); }
    QString clientInterface() const { return m_tag + QStringLiteral("c0"); }
    QString runtimeDir() const { return QStringLiteral("/run/velto-e2e-") + m_tag; }
    QString clientResolvConf() const { return QStringLiteral("/etc/netns/") + client() + QStringLiteral("/resolv.conf"); }

    bool create(QString *why);
    // CA, server key and certificate (serverAuth), static key, the
    // credentials check; in folder.
    bool makeCertificates(const QString &folder, QString *why);
    // Debian's openvpn as the server in the service namespace; returns once
    // it reports its start. topology: "subnet", "p2p", or empty for the
    // server's default (net30).
    bool startServer(const QString &folder, const QString &user, const QString &password, const QString &topology,
                     QString *why);
    // Runs fn on a thread that has entered the service namespace.
    void inService(const std::function<void()> &fn) const;
    // Everything gone: processes in the namespaces, the server, the
    // namespaces, the resolv.conf folder, the runtime folder.
    void cleanup();

    QString caPem() const { return m_caPem; }
    QString staticKey() const { return m_staticKey; }

    static HelperRun run(const QStringList &argv);
    HelperRun inNamespace(const QString &ns, const QStringList &argv) const;

private:
    static void removeRun(const QString &tag);

    QString m_tag;
    QString m_caPem;
    QString m_staticKey;
    std::unique_ptr<QProcess> m_server;
    bool m_created = false;
};
