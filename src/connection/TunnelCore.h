#pragma once

#include <QByteArray>
#include <QString>
#include <QtPlugin>

#include <optional>

// The tunnel core's functions the client calls, as the tunnel-core module
// (velto_tunnelcore) offers them. The module carries the tunnel core with its
// libraries (libsodium, libb2, Boost.Asio over OpenSSL, cpp-httplib) and is
// loaded the first time one of these is needed, on the thread that needs it
// (BtBridge). Callable from any thread.
class TunnelCore
{
public:
    virtual ~TunnelCore() = default;
    // A new key pair: private + "," + public (base64), or "".
    virtual QString newKeyPair() = 0;
    // The encrypted DNS-TXT lookup (blocks for at most 6 s); an absent key
    // uses the one set with setDomainKey.
    virtual QString domain(const std::optional<QString> &name, const std::optional<QString> &key,
                           int resolverChoice) = 0;
    virtual void setDomainKey(const QByteArray &key) = 0;
};

#define VeltoTunnelCore_iid "org.velto.TunnelCore/1"
Q_DECLARE_INTERFACE(TunnelCore, VeltoTunnelCore_iid)
