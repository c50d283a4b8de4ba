#include "OvpnConfigPolicy.h"

#include "Operands.h"
#include "RouteRules.h"

#include <algorithm>
#include <cctype>
#include <functional>
#include <map>
#include <set>
#include <vector>

namespace zkhelper {

namespace {

using Check = std::function<bool(const std::string &)>;

struct Rule
{
    std::size_t minParams;
    std::vector<Check> params; // one check per position; the size is the maximum
};

bool isNumberIn(const std::string &s, long lo, long hi)
{
    if (s.empty() || s.size() > 9)
        return false;
    if (!std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    const long v = std::stol(s);
    return v >= lo && v <= hi;
}

Check number(long lo, long hi)
{
    return [lo, hi](const std::string &s) { return isNumberIn(s, lo, hi); };
}

Check oneOf(std::set<std::string> words)
{
    return [words = std::move(words)](const std::string &s) { return words.count(s) > 0; };
}

bool isHostName(const std::string &s)
{
    if (s.empty() || s.size() > 253 || s.front() == '-' || s.front() == '.')
        return false;
    return std::all_of(s.begin(), s.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
    });
}

bool isHost(const std::string &s)
{
    return Operands::isIPv4(s) || isHostName(s);
}

bool isCipherName(const std::string &s)
{
    if (s.empty() || s.size() > 200 || s.front() == '-')
        return false;
    return std::all_of(s.begin(), s.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_'
            || c == ':' || c == '+';
    });
}

std::string lower(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

// The items of a ':'-separated list; false when one is empty.
bool listItems(const std::string &s, std::vector<std::string> *items)
{
    std::size_t start = 0;
    for (;;) {
        const std::size_t colon = s.find(':', start);
        std::string item = s.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
        if (item.empty())
            return false;
        items->push_back(std::move(item));
        if (colon == std::string::npos)
            return true;
        start = colon + 1;
    }
}

// The data-channel ciphers a configuration may name (cipher, data-ciphers,
// data-ciphers-fallback, ncp-ciphers), in any letter case: the AEAD ciphers
// and the CBC ciphers with 128-bit blocks that OpenVPN 2.6 offers. An allow
// list: no name (or alias) of a cipher without encryption, of a 64-bit
// block or stream cipher (Blowfish, CAST5, DES, 3DES, IDEA, RC2, RC4, RC5,
// ...) or of a mode without integrity of its own that OpenVPN pairs with
// none (CFB, OFB) passes.
bool isDataCipherList(const std::string &s)
{
    static const std::set<std::string> ciphers{
        "aes-128-gcm",      "aes-192-gcm",      "aes-256-gcm",      "aria-128-gcm",     "aria-192-gcm",
        "aria-256-gcm",     "chacha20-poly1305", "aes-128-cbc",     "aes-192-cbc",      "aes-256-cbc",
        "aria-128-cbc",     "aria-192-cbc",     "aria-256-cbc",     "camellia-128-cbc", "camellia-192-cbc",
        "camellia-256-cbc", "sm4-cbc"};
    std::vector<std::string> items;
    if (!isCipherName(s) || !listItems(s, &items))
        return false;
    return std::all_of(items.begin(), items.end(), [](const std::string &item) { return ciphers.count(lower(item)) > 0; });
}

// The HMAC digest of auth, in any letter case: SHA-1 or one of the SHA-2
// family (never none, MD5, MD4, RIPEMD160, ...).
bool isAuthDigest(const std::string &s)
{
    static const std::set<std::string> digests{"sha1",       "sha224",     "sha256", "sha384",
                                               "sha512",     "sha512-224", "sha512-256"};
    return s.size() <= 32 && digests.count(lower(s)) > 0;
}

// The TLS 1.2 suites a tls-cipher list may add, in OpenSSL's names and the
// IANA names OpenVPN translates to them: forward secrecy (ECDHE or DHE key
// exchange), a certificate's authentication (ECDSA or RSA), and AES-GCM,
// ChaCha20-Poly1305 or AES-CBC with a SHA-2 MAC. An allow list of whole
// names: OpenSSL's groups and aliases (ALL, HIGH, DEFAULT, kRSA, 3DES, ...)
// hold suites without forward secrecy, with weak ciphers or without
// authentication or encryption, and what a group holds is the OpenSSL
// build's, not this check's.
const std::set<std::string> &tls12Suites()
{
    static const std::set<std::string> suites = [] {
        const char *const pairs[][2] = {
            {"ECDHE-ECDSA-AES128-GCM-SHA256", "TLS-ECDHE-ECDSA-WITH-AES-128-GCM-SHA256"},
            {"ECDHE-ECDSA-AES256-GCM-SHA384", "TLS-ECDHE-ECDSA-WITH-AES-256-GCM-SHA384"},
            {"ECDHE-ECDSA-CHACHA20-POLY1305", "TLS-ECDHE-ECDSA-WITH-CHACHA20-POLY1305-SHA256"},
            {"ECDHE-ECDSA-AES128-SHA256", "TLS-ECDHE-ECDSA-WITH-AES-128-CBC-SHA256"},
            {"ECDHE-ECDSA-AES256-SHA384", "TLS-ECDHE-ECDSA-WITH-AES-256-CBC-SHA384"},
            {"ECDHE-RSA-AES128-GCM-SHA256", "TLS-ECDHE-RSA-WITH-AES-128-GCM-SHA256"},
            {"ECDHE-RSA-AES256-GCM-SHA384", "TLS-ECDHE-RSA-WITH-AES-256-GCM-SHA384"},
            {"ECDHE-RSA-CHACHA20-POLY1305", "TLS-ECDHE-RSA-WITH-CHACHA20-POLY1305-SHA256"},
            {"ECDHE-RSA-AES128-SHA256", "TLS-ECDHE-RSA-WITH-AES-128-CBC-SHA256"},
            {"ECDHE-RSA-AES256-SHA384", "TLS-ECDHE-RSA-WITH-AES-256-CBC-SHA384"},
            {"DHE-RSA-AES128-GCM-SHA256", "TLS-DHE-RSA-WITH-AES-128-GCM-SHA256"},
            {"DHE-RSA-AES256-GCM-SHA384", "TLS-DHE-RSA-WITH-AES-256-GCM-SHA384"},
            {"DHE-RSA-CHACHA20-POLY1305", "TLS-DHE-RSA-WITH-CHACHA20-POLY1305-SHA256"},
            {"DHE-RSA-AES128-SHA256", "TLS-DHE-RSA-WITH-AES-128-CBC-SHA256"},
            {"DHE-RSA-AES256-SHA256", "TLS-DHE-RSA-WITH-AES-256-CBC-SHA256"},
        };
        std::set<std::string> s;
        for (const auto &pair : pairs)
            s.insert({pair[0], pair[1]});
        return s;
    }();
    return suites;
}

// A tls-cipher list (TLS 1.2): ':'-separated suites of tls12Suites(), at
// least one, spelt exactly so (OpenSSL's names are case-sensitive). An item
// may also take suites out ("!name" for good, "-name" until a later item
// adds them): a removal adds nothing, whatever it names. Nothing else: no
// group or alias, no combination ("a+b"), no reordering ("+name"), no
// "@STRENGTH" or "@SECLEVEL=n", which would lower the key sizes OpenSSL
// takes. OpenSSL also splits at ',', ';' and blanks: none passes here.
bool isTlsCipherList(const std::string &s)
{
    std::vector<std::string> items;
    if (!listItems(s, &items))
        return false;
    bool adds = false;
    for (const std::string &item : items) {
        if (item.front() == '!' || item.front() == '-') {
            if (!isCipherName(item.substr(1)))
                return false;
        } else if (tls12Suites().count(item) > 0) {
            adds = true;
        } else {
            return false;
        }
    }
    return adds;
}

// TLS 1.3 suites: only those that encrypt with a full-length tag (no
// integrity-only suite, no CCM_8).
bool isTls13SuiteList(const std::string &s)
{
    static const std::set<std::string> suites{"TLS_AES_256_GCM_SHA384", "TLS_AES_128_GCM_SHA256",
                                              "TLS_CHACHA20_POLY1305_SHA256", "TLS_AES_128_CCM_SHA256"};
    std::vector<std::string> items;
    return listItems(s, &items)
        && std::all_of(items.begin(), items.end(), [](const std::string &i) { return suites.count(i) > 0; });
}

// The key exchange groups of 255 bits and more: the curves X25519 and X448
// and the NIST curves P-256, P-384 and P-521 under each of their names
// (OpenVPN takes secp256r1 for prime256v1), the one curve of ecdh-curve;
// for tls-groups also the finite field groups of 2048 bits and more. No
// smaller or binary curve, no secp256k1, no Brainpool curve (OpenSSL 3.0
// has those for TLS 1.2 only: a list of them alone ends the handshake of a
// client that offers TLS 1.3), no name OpenSSL would read some other way.
bool isEcdhCurve(const std::string &s)
{
    static const std::set<std::string> curves{"X25519",    "X448",  "prime256v1", "secp256r1", "P-256",
                                              "secp384r1", "P-384", "secp521r1",  "P-521"};
    return curves.count(s) > 0;
}

bool isTlsGroupList(const std::string &s)
{
    static const std::set<std::string> fields{"ffdhe2048", "ffdhe3072", "ffdhe4096", "ffdhe6144", "ffdhe8192"};
    std::vector<std::string> items;
    return listItems(s, &items) && std::all_of(items.begin(), items.end(), [](const std::string &i) {
               return isEcdhCurve(i) || fields.count(i) > 0;
           });
}

const std::set<std::string> &protocols()
{
    static const std::set<std::string> p{"udp", "tcp", "udp4", "udp6", "tcp4", "tcp6", "tcp-client", "tcp4-client",
                                         "tcp6-client"};
    return p;
}

const std::map<std::string, Rule> &rules()
{
    static const auto anyNumber = number(0, 100000000);
    static const std::map<std::string, Rule> table = [] {
        std::map<std::string, Rule> t;
        for (const char *flag : {"client", "nobind", "persist-key", "persist-tun", "pull", "float", "tls-client",
                                 "auth-nocache", "remote-random", "route-nopull", "mute-replay-warnings", "passtos",
                                 "fast-io", "tls-exit", "disable-dco"})
            t[flag] = {0, {}};
        // The kernel names the device: a name with a number would attach the
        // runner to an existing (persistent) device of the machine's.
        t["dev"] = {1, {oneOf({"tun", "tap"})}};
        t["dev-type"] = {1, {oneOf({"tun", "tap"})}};
        t["proto"] = {1, {oneOf(protocols())}};
        t["remote"] = {1, {isHost, number(1, 65535), oneOf(protocols())}};
        t["port"] = {1, {number(1, 65535)}};
        t["rport"] = {1, {number(1, 65535)}};
        t["remote-cert-tls"] = {1, {oneOf({"server", "client"})}};
        // Route lines are checked on their own (checkRoute): only the
        // client's form, "route <network> <mask> vpn_gateway|net_gateway".
        t["key-direction"] = {1, {oneOf({"0", "1"})}};
        t["tls-groups"] = {1, {isTlsGroupList}};
        t["ecdh-curve"] = {1, {isEcdhCurve}};
        t["tls-cipher"] = {1, {isTlsCipherList}};
        t["tls-ciphersuites"] = {1, {isTls13SuiteList}};
        // Only data-channel ciphers and digests that protect it.
        for (const char *c : {"cipher", "data-ciphers", "data-ciphers-fallback", "ncp-ciphers"})
            t[c] = {1, {isDataCipherList}};
        t["auth"] = {1, {isAuthDigest}};
        t["verb"] = {1, {number(0, 11)}};
        t["mute"] = {1, {anyNumber}};
        t["resolv-retry"] = {1, {[](const std::string &s) { return s == "infinite" || isNumberIn(s, 0, 100000000); }}};
        t["connect-retry"] = {1, {anyNumber, anyNumber}};
        for (const char *n : {"connect-retry-max", "connect-timeout", "server-poll-timeout", "hand-window",
                              "tran-window", "ping", "ping-restart", "ping-exit"})
            t[n] = {1, {anyNumber}};
        // Sizes within what OpenVPN and the kernel take: an MTU the TUN
        // device cannot have ends the runner right after its start.
        t["tun-mtu"] = {1, {number(100, 65535)}};
        t["link-mtu"] = {1, {number(100, 65535)}};
        t["fragment"] = {1, {number(68, 65535)}};
        t["sndbuf"] = {1, {number(0, 1000000)}};
        t["rcvbuf"] = {1, {number(0, 1000000)}};
        t["txqueuelen"] = {1, {number(0, 65535)}};
        t["reneg-sec"] = {1, {anyNumber, anyNumber}};
        t["keepalive"] = {2, {anyNumber, anyNumber}};
        t["inactive"] = {1, {anyNumber, anyNumber}};
        t["mssfix"] = {0, {number(0, 65535), oneOf({"mtu", "fixed"})}};
        t["explicit-exit-notify"] = {0, {number(0, 100)}};
        t["auth-retry"] = {1, {oneOf({"none", "nointeract"})}};
        // TLS 1.2 or later only.
        t["tls-version-min"] = {1, {oneOf({"1.2", "1.3"}), oneOf({"or-highest"})}};
        t["tls-version-max"] = {1, {oneOf({"1.2", "1.3"})}};
        t["topology"] = {1, {oneOf({"net30", "p2p", "subnet"})}};
        t["verify-x509-name"] = {1, {[](const std::string &s) { return !s.empty() && s.front() != '-'; },
                                     oneOf({"subject", "name", "name-prefix"})}};
        return t;
    }();
    return table;
}

const std::set<std::string> &inlineTags()
{
    static const std::set<std::string> tags{"ca", "cert", "key", "tls-auth", "tls-crypt", "tls-crypt-v2",
                                            "extra-certs"};
    return tags;
}

bool isTokenChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_'
        || c == ':' || c == '/' || c == '@' || c == '+' || c == '=' || c == ',' || c == '!' || c == '-';
}

// A short, printable rendering of caller text for a refusal message.
std::string shown(const std::string &s)
{
    std::string out;
    for (char c : s.substr(0, 40))
        out += (c >= 0x21 && c <= 0x7E) ? c : '?';
    return out;
}

std::vector<std::string> splitLines(std::string_view text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (;;) {
        const std::size_t nl = text.find('\n', start);
        if (nl == std::string_view::npos) {
            lines.emplace_back(text.substr(start));
            return lines;
        }
        lines.emplace_back(text.substr(start, nl - start));
        start = nl + 1;
    }
}

// "route <network> <mask> vpn_gateway|net_gateway": an IPv4 network and a
// contiguous mask. The network may not lie inside a reserved range
// (loopback, link-local, multicast, ...) nor inside a network the machine is
// connected to; the default route (0.0.0.0 0.0.0.0) is less specific than any
// of them and takes none of them over.
std::string checkRoute(const std::vector<std::string> &params, const std::vector<Ipv4Net> &connected)
{
    if (params.size() != 3)
        return "a route line is \"route <network> <mask> vpn_gateway|net_gateway\"";
    const auto network = Operands::parseIPv4(params[0]);
    const auto prefix = Operands::maskToPrefix(params[1]);
    if (!network || !prefix)
        return "a route needs an IPv4 network and a contiguous mask";
    if (params[2] != "vpn_gateway" && params[2] != "net_gateway")
        return "a route goes through vpn_gateway or net_gateway";
    switch (routerules::RouteRules::check(*network, *prefix, connected)) {
    case routerules::RouteRules::Verdict::reserved:
        return "route over a reserved range: " + params[0] + "/" + std::to_string(*prefix);
    case routerules::RouteRules::Verdict::ownNetwork:
        return "route over a network of this machine: " + params[0] + "/" + std::to_string(*prefix);
    case routerules::RouteRules::Verdict::allowed:
        break;
    }
    return {};
}

} // namespace

OvpnConfigPolicy::Verdict OvpnConfigPolicy::checkConfig(std::string_view config, const std::string &authFilePath,
                                                        const std::vector<Ipv4Net> &connected)
{
    Verdict v;
    const auto refuse = [&v](std::size_t lineNo, const std::string &why) {
        v.allowed = false;
        v.reason = "configuration line " + std::to_string(lineNo) + ": " + why;
        v.text.clear();
        return v;
    };
    if (config.size() > kMaxConfigBytes) {
        v.reason = "configuration too large";
        return v;
    }
    const std::string authLine = "auth-user-pass " + authFilePath;
    const std::vector<std::string> lines = splitLines(config);
    std::vector<std::string> out;
    out.reserve(lines.size() + 1);
    std::string openTag;
    bool sawAuth = false;
    int routeLines = 0;
    std::size_t tunnelRouteLine = 0; // the first vpn_gateway line
    std::string dev = "tun", devType; // the last of each, as OpenVPN reads them

    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string &line = lines[i];
        const std::size_t no = i + 1;
        if (openTag.empty() && line.size() > kMaxLineBytes)
            return refuse(no, "longer than " + std::to_string(kMaxLineBytes) + " bytes (OpenVPN refuses it)");
        if (line.size() > kMaxBlockLineBytes)
            return refuse(no, "longer than " + std::to_string(kMaxBlockLineBytes) + " bytes");
        for (unsigned char c : line) {
            if ((c < 0x20 && c != '\t') || c == 0x7F)
                return refuse(no, "control character");
        }
        const std::size_t first = line.find_first_not_of(" \t");
        const std::string body = first == std::string::npos ? std::string() : line.substr(first);

        if (!openTag.empty()) {
            const std::size_t last = line.find_last_not_of(" \t");
            const std::string trimmed = last == std::string::npos ? std::string() : line.substr(0, last + 1);
            if (trimmed == "</" + openTag + ">") {
                openTag.clear();
            } else {
                for (unsigned char c : line) {
                    if (c >= 0x80 || c == '<' || c == '>')
                        return refuse(no, "unexpected character inside <" + openTag + ">");
                }
            }
            out.push_back(line);
            continue;
        }
        if (body.empty() || body[0] == '#' || body[0] == ';') {
            out.push_back(line);
            continue;
        }
        for (unsigned char c : body) {
            if (c >= 0x80)
                return refuse(no, "non-ASCII character in a directive");
        }
        if (body[0] == '<') {
            const std::size_t last = body.find_last_not_of(" \t");
            const std::string trimmed = body.substr(0, last + 1);
            if (trimmed.size() < 3 || trimmed.back() != '>' || trimmed[1] == '/')
                return refuse(no, "malformed block tag");
            const std::string tag = trimmed.substr(1, trimmed.size() - 2);
            if (!inlineTags().count(tag))
                return refuse(no, "block not allowed: " + shown(tag));
            openTag = tag;
            out.push_back(line);
            continue;
        }

        std::vector<std::string> tokens;
        std::string token;
        for (char c : body) {
            if (c == ' ' || c == '\t') {
                if (!token.empty())
                    tokens.push_back(std::move(token));
                token.clear();
            } else if (isTokenChar(c)) {
                token += c;
            } else {
                return refuse(no, "character not allowed in a directive");
            }
        }
        if (!token.empty())
            tokens.push_back(std::move(token));

        const std::string &name = tokens.front();
        const std::vector<std::string> params(tokens.begin() + 1, tokens.end());
        if (name == "auth-user-pass") {
            if (params.size() > 1)
                return refuse(no, "auth-user-pass takes at most one file");
            sawAuth = true;
            out.push_back(authLine);
            continue;
        }
        if (name == "route") {
            const std::string why = checkRoute(params, connected);
            if (!why.empty())
                return refuse(no, why);
            if (++routeLines > routerules::RouteRules::kMaxRouteLines)
                return refuse(no, "more than " + std::to_string(routerules::RouteRules::kMaxRouteLines) + " route lines");
            if (params[2] == "vpn_gateway" && tunnelRouteLine == 0)
                tunnelRouteLine = no;
            out.push_back(line);
            continue;
        }
        if ((name == "dev" || name == "dev-type") && !params.empty())
            (name == "dev" ? dev : devType) = params[0];
        const auto it = rules().find(name);
        if (it == rules().end())
            return refuse(no, "directive not allowed: " + shown(name));
        const Rule &rule = it->second;
        if (params.size() < rule.minParams || params.size() > rule.params.size())
            return refuse(no, "wrong number of parameters for " + name);
        for (std::size_t k = 0; k < params.size(); ++k) {
            if (!rule.params[k](params[k]))
                return refuse(no, "bad parameter " + std::to_string(k + 1) + " of " + name);
        }
        out.push_back(line);
    }
    if (!openTag.empty())
        return refuse(lines.size(), "block <" + openTag + "> not closed");
    // The helper puts a vpn_gateway line on the tunnel's link itself: a
    // point-to-point TUN link takes it as it is, a TAP link would need the
    // server's gateway, which only the runner learns.
    if (tunnelRouteLine != 0 && (devType.empty() ? dev : devType) == "tap")
        return refuse(tunnelRouteLine, "a vpn_gateway route needs a TUN device (dev tun)");

    std::string text;
    for (std::size_t i = 0; i < out.size(); ++i) {
        text += out[i];
        if (i + 1 < out.size())
            text += '\n';
    }
    if (!sawAuth) {
        if (!text.empty() && text.back() != '\n')
            text += '\n';
        text += authLine + "\n";
    }
    v.allowed = true;
    v.text = std::move(text);
    return v;
}

OvpnConfigPolicy::Verdict OvpnConfigPolicy::checkCredentials(std::string_view credentials)
{
    Verdict v;
    if (credentials.size() > kMaxCredentialsBytes) {
        v.reason = "credentials too large";
        return v;
    }
    if (credentials.find('\0') != std::string_view::npos || credentials.find('\r') != std::string_view::npos) {
        v.reason = "credentials contain a NUL or carriage return";
        return v;
    }
    std::string_view rest = credentials;
    if (!rest.empty() && rest.back() == '\n')
        rest.remove_suffix(1);
    const auto breaks = std::count(rest.begin(), rest.end(), '\n');
    if (breaks != 1) {
        v.reason = "credentials must be one user name line and one password line";
        return v;
    }
    v.allowed = true;
    v.text = std::string(credentials);
    return v;
}

} // namespace zkhelper
