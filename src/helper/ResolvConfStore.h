#pragma once

#include "HelperConfig.h"
#include "HelperResult.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zkhelper {

// DNS through the resolver file: setDNS keeps the file as it was (its bytes,
// mode and owner; or the link it was; or that there was none) in a record,
// then writes the tunnel's servers; deleteDNS puts the original back byte for
// byte and drops the record.
//
// The record lies in the persistent state folder, so it survives a reboot,
// and it says which file it belongs to: the mount and network namespaces the
// helper ran in, the boot, the device and inode of the file as written, and
// the caller who made it. A run in another namespace never sees it; after a
// reboot (namespace ids are new) it is found by device and inode. Its owner
// is the caller whose setDNS wrote the file last (setDNS needs the caller's
// running tunnel, so the record follows the live tunnel); the owner restores
// it, and so may anyone once the owner's tunnel has ended. A file that is the helper's own text (its first line) is
// never saved as an original: its lines but that first one (the servers
// included) are saved instead, so a restore never writes a file without
// servers.
//
// The file is replaced atomically, never written through a link; where it is
// a mount point (a bind mount, as in network namespaces and containers) it is
// rewritten in place instead.
class ResolvConfStore
{
public:
    explicit ResolvConfStore(const HelperConfig &config);

    HelperResult apply(const std::vector<std::string> &servers);
    // tunnelUsers: the callers whose tunnel runs now.
    HelperResult restore(const std::vector<unsigned> &tunnelUsers = {});

    // The file setDNS writes (it stays until deleteDNS puts the original
    // back): a comment line that says so, one nameserver line per server,
    // then the search, domain and options lines of the original.
    static std::string compose(std::string_view original, const std::vector<std::string> &servers);
    static const std::string &ownTextMarker();

    struct Record
    {
        std::string kind = "absent"; // "file", "link" or "absent"
        unsigned mode = 0644;
        unsigned uid = 0;
        unsigned gid = 0;
        unsigned owner = 0; // the caller who made (or took over) the record
        std::string boot;   // boot id
        unsigned long long mountNs = 0, netNs = 0, device = 0, inode = 0;
        std::string payload; // file bytes or link target
    };
    static std::string encode(const Record &r);
    static std::optional<Record> decode(const std::string &text);

private:
    std::string m_folder;
    std::string m_name;
    std::string m_stateDir;
    std::string m_recordPrefix;
    unsigned m_caller = 0;
};

} // namespace zkhelper
