#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>

#include "common/Clock.h"
#include "common/Crypto.h"
#include "replay/ReplayFilter.h"

namespace tunnel {

// The keys of one secure session with the peer. Shared (shared_ptr) between
// the keypair slots, the index table and the packets in flight; its keys are
// wiped when the last holder lets go.
struct Keypair {
    std::atomic<std::uint64_t> sendNonce{0};
    crypto::Key send{};
    crypto::Key receive{};
    ReplayFilter replayFilter; // used by the peer's one receiver thread only
    bool isInitiator = false;
    TimePoint created{};
    std::uint32_t localIndex = 0;
    std::uint32_t remoteIndex = 0;

    ~Keypair();
};

// current sends; previous, current and next all receive while their index
// stays in the index table; next (derived as responder) becomes current on
// the first packet that arrives with it.
struct Keypairs {
    mutable std::shared_mutex lock;
    std::shared_ptr<Keypair> current;
    std::shared_ptr<Keypair> previous;
    std::shared_ptr<Keypair> next;

    std::shared_ptr<Keypair> Current() const;
};

} // namespace tunnel
