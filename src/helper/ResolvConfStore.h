#pragma once

#include "HelperResult.h"

#include <string>
#include <string_view>
#include <vector>

namespace zkhelper {

// DNS through the resolver file: setDNS keeps the file as it was (its bytes,
// mode and owner; or the link it was; or that there was none) in a record of
// the runtime folder, then writes the tunnel's servers; deleteDNS puts the
// original back byte for byte and drops the record. The file is replaced
// atomically, never written through a link; where it is a mount point (a
// bind mount, as in network namespaces and containers) it is rewritten in
// place instead. A second setDNS keeps the first record, so the original is
// never lost to the helper's own text.
class ResolvConfStore
{
public:
    ResolvConfStore(std::string resolvConfPath, std::string runtimeDir, std::string recordName);

    HelperResult apply(const std::vector<std::string> &servers);
    HelperResult restore();

    // The file written while the tunnel is up: a comment line, one
    // nameserver line per server, then the search, domain and options lines
    // of the original.
    static std::string compose(std::string_view original, const std::vector<std::string> &servers);

private:
    std::string m_folder;
    std::string m_name;
    std::string m_runtimeDir;
    std::string m_recordName;
};

} // namespace zkhelper
