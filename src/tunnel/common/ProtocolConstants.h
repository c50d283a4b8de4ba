#pragma once

#include <chrono>
#include <cstdint>

// The WireGuard protocol's limits and times as the engine uses them, in one
// place for the handshake, send, receive and timer code.
namespace tunnel {

// MTU of the tunnel: the interface's, and what the send path pads for.
constexpr int TunnelMtu = 1420;

// Send counter that marks a keypair as used up (2^64 - 17), and the counter
// past which a new handshake is started (2^64 - 65537).
constexpr std::uint64_t RejectAfterMessages = 18446744073709551599ull;
constexpr std::uint64_t RekeyAfterMessages = 18446744073709486079ull;

constexpr auto RekeyAfterTime = std::chrono::seconds(120);
constexpr auto RejectAfterTime = std::chrono::seconds(180);
constexpr auto RekeyTimeout = std::chrono::seconds(5);
constexpr auto KeepaliveTimeout = std::chrono::seconds(10);
// Keys are wiped after three times the rejection age without a new one.
constexpr auto RejectAfterTimeTimesThree = std::chrono::seconds(540);
// Retries of an unanswered initiation before the retransmission gives up.
constexpr std::uint32_t MaxTimerHandshakes = 18;

} // namespace tunnel
