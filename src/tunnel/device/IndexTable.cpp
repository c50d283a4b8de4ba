#include "device/IndexTable.h"

#include "common/Crypto.h"

namespace tunnel {

void IndexTable::Init()
{
    std::unique_lock lock(m_lock);
    m_table.clear();
}

void IndexTable::Delete(std::uint32_t index)
{
    std::unique_lock lock(m_lock);
    m_table.erase(index);
}

void IndexTable::SwapIndexForKeypair(std::uint32_t index, std::shared_ptr<Keypair> keypair)
{
    std::unique_lock lock(m_lock);
    const auto it = m_table.find(index);
    if (it == m_table.end())
        return;
    it->second.handshake = nullptr;
    it->second.keypair = std::move(keypair);
}

bool IndexTable::NewIndexForHandshake(std::shared_ptr<Peer> peer, Handshake *handshake, std::uint32_t &index,
                                      std::string &error)
{
    for (;;) {
        std::uint32_t candidate = 0;
        if (!crypto::randomBytes(&candidate, sizeof candidate)) {
            error = "random source failed";
            index = 0;
            return false;
        }
        {
            std::shared_lock lock(m_lock);
            if (m_table.count(candidate))
                continue;
        }
        std::unique_lock lock(m_lock);
        if (m_table.count(candidate))
            continue;
        m_table.emplace(candidate, IndexTableEntry{std::move(peer), handshake, nullptr});
        index = candidate;
        return true;
    }
}

IndexTableEntry IndexTable::Lookup(std::uint32_t index) const
{
    std::shared_lock lock(m_lock);
    const auto it = m_table.find(index);
    return it == m_table.end() ? IndexTableEntry{} : it->second;
}

std::size_t IndexTable::size() const
{
    std::shared_lock lock(m_lock);
    return m_table.size();
}

void IndexTable::RemovePeer(const Peer *peer)
{
    std::unique_lock lock(m_lock);
    for (auto it = m_table.begin(); it != m_table.end();) {
        if (it->second.peer.get() == peer)
            it = m_table.erase(it);
        else
            ++it;
    }
}

} // namespace tunnel
