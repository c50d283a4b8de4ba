#include <cstdio>
#include "common/ProtocolConstants.h"
#include <random>

#include "device/Device.h"
#include "device/Peer.h"
#include "logger/Wlogger.h"

namespace tunnel {

namespace {


Duration jitter()
{
    thread_local std::minstd_rand generator{std::random_device{}()};
    std::uniform_int_distribution<int> ms(0, 333);
    return std::chrono::milliseconds(ms(generator));
}

std::string format(const char *pattern, const std::string &peer, long value, long extra = -1)
{
    char text[256];
    if (extra < 0)
        std::snprintf(text, sizeof text, pattern, peer.c_str(), value);
    else
        std::snprintf(text, sizeof text, pattern, peer.c_str(), value, extra);
    return text;
}

} // namespace

void Peer::timersInit()
{
    std::weak_ptr<Peer> weak = weak_from_this();
    auto make = [&](void (Peer::*expiry)()) {
        return std::make_unique<Timer>(device()->clockPtr(), [weak, expiry] {
            if (const auto self = weak.lock())
                ((*self).*expiry)();
        });
    };
    timers.retransmitHandshake = make(&Peer::expiredRetransmitHandshake);
    timers.sendKeepalive = make(&Peer::expiredSendKeepalive);
    timers.newHandshake = make(&Peer::expiredNewHandshake);
    timers.zeroKeyMaterial = make(&Peer::expiredZeroKeyMaterial);
    timers.persistentKeepalive = make(&Peer::expiredPersistentKeepalive);
    timers.handshakeAttempts = 0;
    timers.needAnotherKeepalive = false;
    timers.sentLastMinuteHandshake = false;
}

bool Peer::timersActive() const
{
    return !m_stopping.load() && !device()->closed();
}

void Peer::expiredRetransmitHandshake()
{
    if (timers.handshakeAttempts.load() > MaxTimerHandshakes) {
        Wlogger::SaveDebugLog(
            format("%s - Handshake did not complete after %ld attempts, giving up\n", String(), MaxTimerHandshakes + 2));
        if (timersActive())
            timers.sendKeepalive->Del();
        FlushNonceQueue();
        if (timersActive() && !timers.zeroKeyMaterial->IsPending())
            timers.zeroKeyMaterial->Mod(RejectAfterTimeTimesThree);
        return;
    }
    const std::uint32_t attempts = ++timers.handshakeAttempts;
    Wlogger::SaveDebugLog(format("%s - Handshake did not complete after %ld seconds, retrying (try %ld)\n", String(),
                                 5, static_cast<long>(attempts) + 1));
    SendHandshakeInitiation(true);
}

void Peer::expiredSendKeepalive()
{
    SendKeepalive();
    if (timers.needAnotherKeepalive.exchange(false) && timersActive())
        timers.sendKeepalive->Mod(KeepaliveTimeout);
}

void Peer::expiredNewHandshake()
{
    Wlogger::SaveDebugLog(
        format("%s - Retrying handshake because we stopped hearing back after %ld seconds\n", String(), 15));
    SendHandshakeInitiation(false);
}

void Peer::expiredZeroKeyMaterial()
{
    Wlogger::SaveDebugLog(
        format("%s - Removing all keys, since we haven't received a new one in %ld seconds\n", String(), 540));
    ZeroAndFlushAll();
}

void Peer::expiredPersistentKeepalive()
{
    if (persistentKeepaliveInterval.load() > 0)
        SendKeepalive();
}

void Peer::timersDataSent()
{
    if (timersActive() && !timers.newHandshake->IsPending())
        timers.newHandshake->Mod(KeepaliveTimeout + RekeyTimeout + jitter());
}

void Peer::timersDataReceived()
{
    if (!timersActive())
        return;
    if (!timers.sendKeepalive->IsPending())
        timers.sendKeepalive->Mod(KeepaliveTimeout);
    else
        timers.needAnotherKeepalive = true;
}

void Peer::timersAnyAuthenticatedPacketSent()
{
    if (timersActive())
        timers.sendKeepalive->Del();
}

void Peer::timersAnyAuthenticatedPacketReceived()
{
    if (timersActive())
        timers.newHandshake->Del();
}

void Peer::timersHandshakeInitiated()
{
    if (timersActive())
        timers.retransmitHandshake->Mod(RekeyTimeout + jitter());
}

void Peer::timersHandshakeComplete()
{
    if (timersActive())
        timers.retransmitHandshake->Del();
    timers.handshakeAttempts = 0;
    timers.sentLastMinuteHandshake = false;
    stats.lastHandshakeNano = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                  device()->clock().wallNow().time_since_epoch())
                                  .count();
}

void Peer::timersSessionDerived()
{
    if (timersActive())
        timers.zeroKeyMaterial->Mod(RejectAfterTimeTimesThree);
}

void Peer::timersAnyAuthenticatedPacketTraversal()
{
    const std::uint16_t interval = persistentKeepaliveInterval.load();
    if (interval > 0 && timersActive())
        timers.persistentKeepalive->Mod(std::chrono::seconds(interval));
}

} // namespace tunnel
