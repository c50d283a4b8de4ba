#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>

namespace tunnel {

class Peer;
struct Handshake;
struct Keypair;

// An entry names either a handshake in flight or a derived keypair, never both.
struct IndexTableEntry {
    std::shared_ptr<Peer> peer;
    Handshake *handshake = nullptr; // lives inside `peer`
    std::shared_ptr<Keypair> keypair;
};

// Maps our 32-bit receiver indices (random, drawn from the system's secure
// source) to handshakes and keypairs.
class IndexTable
{
public:
    void Init();
    void Delete(std::uint32_t index);
    void SwapIndexForKeypair(std::uint32_t index, std::shared_ptr<Keypair> keypair);
    // Answers false with `error` set when the random source fails.
    bool NewIndexForHandshake(std::shared_ptr<Peer> peer, Handshake *handshake, std::uint32_t &index,
                              std::string &error);
    IndexTableEntry Lookup(std::uint32_t index) const;
    std::size_t size() const;
    // Drops every entry of `peer` (when a peer leaves the device).
    void RemovePeer(const Peer *peer);

private:
    mutable std::shared_mutex m_lock;
    std::unordered_map<std::uint32_t, IndexTableEntry> m_table;
};

} // namespace tunnel
