#pragma once

#include <QString>

#include <functional>
#include <optional>

// The application's thin bridge to the tunnel core's exported functions. The
// core lives in the tunnel-core module (TunnelCore), loaded on the calling
// thread the first time a key pair or a lookup is asked for; when it cannot
// be loaded, both answer "" and the log says why.
class BtBridge
{
public:
    // The tunnel-core module's name for ModuleLoader.
    static constexpr char kModule[] = "velto_tunnelcore";

    // The lookup behind GetDomain: name, key (absent: the core's own) and the
    // resolver choice.
    using DomainLookup =
        std::function<QString(const std::optional<QString> &name, const std::optional<QString> &key, bool flag)>;

    // The tunnel core's encrypted DNS-TXT lookup for the same three values; ""
    // while no lookup is registered.
    static QString GetDomain(const std::optional<QString> &name, const std::optional<QString> &key, bool flag);

    // The tunnel core's new key pair: private + "," + public (base64), or "".
    // The answer holds a private key: never print or log it.
    static QString GetPriAndPubKey();

    // Registers the tunnel core's lookup (done where the core's lookup is
    // linked in); an empty function unregisters it.
    static void setDomainLookup(DomainLookup lookup);

    // The tunnel core's own lookup (public resolvers), its default key taken
    // from the deployment setting "tunnel_dns_key". Registered at start-up.
    static DomainLookup coreDomainLookup();
};
