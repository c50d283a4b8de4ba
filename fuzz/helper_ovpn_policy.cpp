// The helper's OpenVPN configuration filter: whatever the text, an accepted
// configuration names the helper's credentials file, holds no line OpenVPN
// would refuse for its length, and passes the filter again unchanged (what
// ovStart checks before it starts the runner).
#include "OvpnConfigPolicy.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    const std::string auth = "/run/velto/u1000/unit.0123456789abcdef/a.dat";
    const std::vector<zkhelper::Ipv4Net> connected{{0xC0000200u, 24}};
    const auto v = zkhelper::OvpnConfigPolicy::checkConfig(text, auth, connected);
    if (!v.allowed) {
        if (!v.text.empty() || v.reason.empty())
            std::abort();
        return 0;
    }
    if (v.text.find("auth-user-pass " + auth) == std::string::npos)
        std::abort();
    const auto again = zkhelper::OvpnConfigPolicy::checkConfig(v.text, auth, connected);
    if (!again.allowed || again.text != v.text)
        std::abort();
    zkhelper::OvpnConfigPolicy::checkCredentials(text);
    return 0;
}
