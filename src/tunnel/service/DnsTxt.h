#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tunnel {

// The encrypted DNS-TXT lookup: a TXT query for a name sent to several
// resolvers at once over UDP, the first valid answer taken, its text
// decrypted (AesDecrypt). A reply counts only when its id, flags, counts and
// question match the query and its answer record parses; the TXT data's
// character strings are joined.
class DnsTxt
{
public:
    struct Options
    {
        std::vector<std::string> resolvers; // "ip:port"
        std::chrono::milliseconds queryLimit {3000};
        std::chrono::milliseconds overallLimit {6000};
    };

    // The resolver lists of the two choices.
    static std::vector<std::string> resolvers(bool choice);

    // The key used when a caller passes none: a deployment setting handed in
    // by the host at start-up. Empty until set (then an empty key fails).
    static void setDefaultKey(const std::string &key);
    static std::string defaultKey();

    // The decrypted text, or "" on any failure (reasons on standard output).
    // Every resolver thread has ended when this returns.
    static std::string getDomain(const std::string &name, const std::string &key, const Options &options);

    // The query message; nullopt for a name that cannot be encoded (empty
    // label, label over 63 bytes, name over 253 bytes).
    static std::optional<std::vector<std::uint8_t>> buildQuery(const std::string &name, std::uint16_t id);
    // The TXT text of a reply to `query`, or nullopt with `error` set.
    static std::optional<std::string> parseReply(const std::vector<std::uint8_t> &reply,
                                                 const std::vector<std::uint8_t> &query, std::string &error);
};

} // namespace tunnel
