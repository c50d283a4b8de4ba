#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "Operands.h"

namespace zkhelper {

// What the helper lets through to the OpenVPN runner, which runs as root.
//
// The configuration is checked line by line against an allow-list of client
// directives (client, dev, proto, remote, nobind, remote-cert-tls, route in
// the client's one form, key-direction, disable-dco, cipher and timing
// options, ...) and inline
// <ca>, <cert>, <key>, <tls-auth>, <tls-crypt>, <tls-crypt-v2>, <extra-certs>
// blocks. Every other directive is refused, in particular all that run a
// program or read or write a file of the caller's choice (script-security,
// up, down, route-up, plugin, config, cd, log, management, status, writepid,
// ca <file>, ...). Tokens are limited to a plain character set (no quotes,
// backslashes, '#' or ';' inside a directive), so the runner's own parser
// cannot read a line differently from this one. Every auth-user-pass line is
// rewritten to name the helper's own credentials file; one is appended when
// the text has none. A line OpenVPN itself would refuse (over 254 bytes
// before its line feed) is refused here, so a configuration that passes is
// one the runner reads. Routes a server pushes are not taken at all: the
// helper starts the runner with --route-nopull, and with --route-noexec,
// as it adds the route lines itself; so there are at most
// RouteRules::kMaxRouteLines of them, and a vpn_gateway line needs a TUN
// device (on a TAP link only the runner knows the server's gateway). The
// channels stay protected: TLS 1.2 or later; each suite a tls-cipher list
// adds is named whole from an allow list (TLS 1.2 suites with ECDHE or DHE
// key exchange, ECDSA or RSA authentication and AES-GCM, ChaCha20-Poly1305
// or AES-CBC with a SHA-2 MAC, in OpenSSL's or the IANA names), beside items
// that only take suites out, and no OpenSSL group or alias; only the TLS
// 1.3 suites that encrypt with a full-length tag; key exchange groups
// (tls-groups, ecdh-curve) of 255 bits and more; the data-channel ciphers
// from an allow list (the AEAD ciphers and the CBC ciphers with 128-bit
// blocks of OpenVPN 2.6: AES, ARIA, Camellia, SM4, ChaCha20-Poly1305) and
// auth from SHA-1 and the SHA-2 family.
class OvpnConfigPolicy
{
public:
    static constexpr std::size_t kMaxConfigBytes = 256 * 1024;
    static constexpr std::size_t kMaxCredentialsBytes = 4096;
    // OpenVPN reads a configuration line into 256 bytes, its line feed
    // included, and refuses a longer one; lines inside inline blocks are
    // read differently and only bounded here.
    static constexpr std::size_t kMaxLineBytes = 254;
    static constexpr std::size_t kMaxBlockLineBytes = 4096;

    struct Verdict
    {
        bool allowed = false;
        std::string reason; // why it was refused (no secret in it)
        std::string text;   // the configuration to write, when allowed
    };

    // Checks a configuration and returns it with auth-user-pass forced to
    // authFilePath. connected: the machine's own networks, which no route
    // line may cover.
    static Verdict checkConfig(std::string_view config, const std::string &authFilePath,
                               const std::vector<Ipv4Net> &connected = {});

    // Credentials: a user name line and a password line ("user\npassword\n",
    // the final line feed optional), no other line, no NUL or carriage return.
    static Verdict checkCredentials(std::string_view credentials);
};

} // namespace zkhelper
