#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>

namespace tunnel {

class Peer;

// Longest-prefix tables of IPv4 and IPv6 ranges to the peer that owns them:
// binary tries keyed from the most significant bit of the address.
class AllowedIPs
{
public:
    AllowedIPs();
    ~AllowedIPs();

    void Reset();
    void RemoveByPeer(const Peer *peer);
    // `ip` is 4 or 16 bytes; other lengths answer "inserting unknown address type".
    std::string Insert(const std::uint8_t *ip, std::size_t size, std::uint8_t cidr, std::shared_ptr<Peer> peer);
    std::shared_ptr<Peer> LookupIPv4(const std::uint8_t *address) const;
    std::shared_ptr<Peer> LookupIPv6(const std::uint8_t *address) const;

    // For the tests: the prefix length of the IPv4 root (-1 when empty) and
    // of its child on side `bit`.
    int rootCidrIPv4() const;
    int childCidrIPv4(int bit) const;

private:
    struct Node;
    static void insert(std::unique_ptr<Node> &slot, const std::uint8_t *ip, std::size_t size, std::uint8_t cidr,
                       const std::shared_ptr<Peer> &peer);
    static void removeByPeer(std::unique_ptr<Node> &slot, const Peer *peer);
    static std::shared_ptr<Peer> lookup(const Node *node, const std::uint8_t *ip, std::size_t size);

    mutable std::shared_mutex m_mutex;
    std::unique_ptr<Node> m_ipv4;
    std::unique_ptr<Node> m_ipv6;
};

} // namespace tunnel
