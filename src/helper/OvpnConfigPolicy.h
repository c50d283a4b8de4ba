#pragma once

#include <string>
#include <string_view>

namespace zkhelper {

// What the helper lets through to the OpenVPN runner, which runs as root.
//
// The configuration is checked line by line against an allow-list of client
// directives (client, dev, proto, remote, nobind, remote-cert-tls, route,
// redirect-gateway, key-direction, cipher and timing options, ...) and inline
// <ca>, <cert>, <key>, <tls-auth>, <tls-crypt>, <tls-crypt-v2>, <extra-certs>
// blocks. Every other directive is refused, in particular all that run a
// program or read or write a file of the caller's choice (script-security,
// up, down, route-up, plugin, config, cd, log, management, status, writepid,
// ca <file>, ...). Tokens are limited to a plain character set (no quotes,
// backslashes, '#' or ';' inside a directive), so the runner's own parser
// cannot read a line differently from this one. Every auth-user-pass line is
// rewritten to name the helper's own credentials file; one is appended when
// the text has none.
class OvpnConfigPolicy
{
public:
    static constexpr std::size_t kMaxConfigBytes = 256 * 1024;
    static constexpr std::size_t kMaxCredentialsBytes = 4096;

    struct Verdict
    {
        bool allowed = false;
        std::string reason; // why it was refused (no secret in it)
        std::string text;   // the configuration to write, when allowed
    };

    // Checks a configuration and returns it with auth-user-pass forced to authFilePath.
    static Verdict checkConfig(std::string_view config, const std::string &authFilePath);

    // Credentials: a user name line and a password line ("user\npassword\n",
    // the final line feed optional), no other line, no NUL or carriage return.
    static Verdict checkCredentials(std::string_view credentials);
};

} // namespace zkhelper
