#pragma once

#include <cstdint>
#include <optional>
#include <mutex>
#include <shared_mutex>

#include "common/Clock.h"
#include "common/Crypto.h"
#include "tai64n/Timestamp.h"

namespace tunnel {

// The Noise_IKpsk2 state of the device's one peer. Guarded by `mutex`.
struct Handshake {
    enum State : int {
        Zeroed = 0,
        InitiationCreated = 1,
        InitiationConsumed = 2,
        ResponseCreated = 3,
        ResponseConsumed = 4,
    };

    int state = Zeroed;
    mutable std::shared_mutex mutex;
    crypto::Key hash{};
    crypto::Key chainKey{};
    crypto::Key presharedKey{}; // no configuration sets it: all zero
    crypto::Key localEphemeral{};
    std::uint32_t localIndex = 0;
    std::uint32_t remoteIndex = 0;
    crypto::Key remoteStatic{};
    crypto::Key remoteEphemeral{};
    crypto::Key precomputedStaticStatic{};
    Timestamp lastTimestamp{};
    std::optional<TimePoint> lastInitiationConsumption;
    TimePoint lastSentHandshake{};

    // Wipes the ephemeral keys, hash and chaining key; index 0, state 0.
    void Clear();
    ~Handshake();
};

// The protocol's fixed values: the construction and identifier strings and
// the two initial hashes derived from them once.
struct NoiseConstants {
    static constexpr char kConstruction[] = "Noise_IKpsk2_25519_ChaChaPoly_BLAKE2s";
    static constexpr char kIdentifier[] = "WireGuard v1 zx2c4 Jason@zx2c4.com";
    static constexpr char kLabelMac1[] = "mac1----";
    static constexpr char kLabelCookie[] = "cookie--";

    static const crypto::Key &initialChainKey();
    static const crypto::Key &initialHash();
};

} // namespace tunnel
