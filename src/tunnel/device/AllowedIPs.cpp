#include "device/AllowedIPs.h"

#include <bit>
#include <cstring>

#include "device/Peer.h"

namespace tunnel {

struct AllowedIPs::Node {
    std::uint8_t cidr = 0;
    std::unique_ptr<Node> child[2];
    std::array<std::uint8_t, 16> bits{};
    std::shared_ptr<Peer> peer;
    std::uint8_t bitAtByte = 0;
    std::uint8_t bitAtShift = 0;

    Node(const std::uint8_t *ip, std::size_t size, std::uint8_t prefix, std::shared_ptr<Peer> owner)
        : cidr(prefix), peer(std::move(owner)), bitAtByte(prefix / 8), bitAtShift(7 - prefix % 8)
    {
        std::memcpy(bits.data(), ip, size);
    }
    int choose(const std::uint8_t *ip, std::size_t size) const
    {
        if (bitAtByte >= size)
            return 0;
        return (ip[bitAtByte] >> bitAtShift) & 1;
    }
};

namespace {

std::uint64_t be64(const std::uint8_t *p, std::size_t n)
{
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < n; ++i)
        v = v << 8 | p[i];
    return v;
}

unsigned commonBits(const std::uint8_t *a, const std::uint8_t *b, std::size_t size)
{
    if (size == 4)
        return std::countl_zero(static_cast<std::uint32_t>(be64(a, 4) ^ be64(b, 4)));
    const std::uint64_t hi = be64(a, 8) ^ be64(b, 8);
    if (hi)
        return std::countl_zero(hi);
    return 64 + std::countl_zero(be64(a + 8, 8) ^ be64(b + 8, 8));
}

} // namespace

AllowedIPs::AllowedIPs() = default;
AllowedIPs::~AllowedIPs() = default;

void AllowedIPs::Reset()
{
    std::unique_lock lock(m_mutex);
    m_ipv4.reset();
    m_ipv6.reset();
}

void AllowedIPs::removeByPeer(std::unique_ptr<Node> &slot, const Peer *peer)
{
    if (!slot)
        return;
    removeByPeer(slot->child[0], peer);
    removeByPeer(slot->child[1], peer);
    if (slot->peer.get() != peer)
        return;
    slot->peer.reset();
    if (!slot->child[0] && !slot->child[1])
        slot.reset();
    else if (!slot->child[0] || !slot->child[1])
        slot = std::move(slot->child[0] ? slot->child[0] : slot->child[1]);
    // a node with two children stays as a branching node
}

void AllowedIPs::RemoveByPeer(const Peer *peer)
{
    std::unique_lock lock(m_mutex);
    removeByPeer(m_ipv4, peer);
    removeByPeer(m_ipv6, peer);
}

void AllowedIPs::insert(std::unique_ptr<Node> &slot, const std::uint8_t *ip, std::size_t size, std::uint8_t cidr,
                        const std::shared_ptr<Peer> &peer)
{
    if (!slot) {
        slot = std::make_unique<Node>(ip, size, cidr, peer);
        return;
    }
    Node &node = *slot;
    const unsigned common = commonBits(node.bits.data(), ip, size);
    if (node.cidr <= cidr && common >= node.cidr) {
        if (node.cidr == cidr) {
            node.peer = peer;
            return;
        }
        insert(node.child[node.choose(ip, size)], ip, size, cidr, peer);
        return;
    }
    auto fresh = std::make_unique<Node>(ip, size, cidr, peer);
    if (common >= cidr) {
        const int side = fresh->choose(node.bits.data(), size);
        fresh->child[side] = std::move(slot);
        slot = std::move(fresh);
        return;
    }
    auto branch = std::make_unique<Node>(ip, size, static_cast<std::uint8_t>(common), nullptr);
    const int side = branch->choose(ip, size);
    branch->child[side] = std::move(fresh);
    branch->child[side ^ 1] = std::move(slot);
    slot = std::move(branch);
}

std::string AllowedIPs::Insert(const std::uint8_t *ip, std::size_t size, std::uint8_t cidr,
                               std::shared_ptr<Peer> peer)
{
    if ((size != 4 && size != 16) || cidr > size * 8)
        return "inserting unknown address type";
    // Bits beyond the prefix do not belong to the range.
    std::uint8_t masked[16] = {};
    for (std::size_t i = 0; i < size; ++i) {
        const int keep = static_cast<int>(cidr) - static_cast<int>(i * 8);
        masked[i] = keep >= 8 ? ip[i] : keep <= 0 ? 0 : static_cast<std::uint8_t>(ip[i] & (0xFF << (8 - keep)));
    }
    std::unique_lock lock(m_mutex);
    insert(size == 4 ? m_ipv4 : m_ipv6, masked, size, cidr, peer);
    return {};
}

std::shared_ptr<Peer> AllowedIPs::lookup(const Node *node, const std::uint8_t *ip, std::size_t size)
{
    std::shared_ptr<Peer> found;
    while (node && commonBits(node->bits.data(), ip, size) >= node->cidr) {
        if (node->peer)
            found = node->peer;
        if (node->bitAtByte >= size)
            break;
        node = node->child[node->choose(ip, size)].get();
    }
    return found;
}

std::shared_ptr<Peer> AllowedIPs::LookupIPv4(const std::uint8_t *address) const
{
    std::shared_lock lock(m_mutex);
    return lookup(m_ipv4.get(), address, 4);
}

std::shared_ptr<Peer> AllowedIPs::LookupIPv6(const std::uint8_t *address) const
{
    std::shared_lock lock(m_mutex);
    return lookup(m_ipv6.get(), address, 16);
}

int AllowedIPs::rootCidrIPv4() const
{
    std::shared_lock lock(m_mutex);
    return m_ipv4 ? m_ipv4->cidr : -1;
}

int AllowedIPs::childCidrIPv4(int bit) const
{
    std::shared_lock lock(m_mutex);
    return m_ipv4 && m_ipv4->child[bit & 1] ? m_ipv4->child[bit & 1]->cidr : -1;
}

} // namespace tunnel
