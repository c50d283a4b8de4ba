// The Noise_IKpsk2 handshake of the device and its one peer: creating and
// consuming initiations and responses, and turning a finished handshake into
// a keypair.
#include "device/Device.h"
#include "device/Peer.h"

namespace tunnel {

namespace {

using crypto::Key;

void mixHash(Key &h, crypto::Bytes data)
{
    h = crypto::hash({h, data});
}

void mixKey(Key &c, crypto::Bytes data)
{
    crypto::kdf(c, data, 1, &c);
}

constexpr auto kHandshakeFlood = std::chrono::milliseconds(20);

} // namespace

bool Device::CreateMessageInitiation(Peer &peer, MessageInitiation &out, std::string &error)
{
    const Key ownPublic = publicKey();
    std::unique_lock hs(peer.handshake.mutex);
    Handshake &h = peer.handshake;
    if (crypto::isZero(h.precomputedStaticStatic)) {
        error = "static shared secret is zero";
        return false;
    }
    h.hash = NoiseConstants::initialHash();
    h.chainKey = NoiseConstants::initialChainKey();
    if (!crypto::newPrivateKey(h.localEphemeral)) {
        error = "random source failed";
        return false;
    }
    m_indexTable.Delete(h.localIndex);
    if (!m_indexTable.NewIndexForHandshake(peer.shared_from_this(), &h, h.localIndex, error))
        return false;
    mixHash(h.hash, h.remoteStatic);
    out = MessageInitiation{};
    out.Type = MessageInitiationType;
    out.Ephemeral = crypto::x25519Base(h.localEphemeral);
    out.Sender = h.localIndex;
    mixKey(h.chainKey, out.Ephemeral);
    mixHash(h.hash, out.Ephemeral);

    Key ss, key;
    crypto::x25519(ss, h.localEphemeral, h.remoteStatic);
    crypto::kdf(h.chainKey, ss, 2, &h.chainKey, &key);
    crypto::wipe(ss);
    crypto::seal(out.Static.data(), key, 0, ownPublic, h.hash);
    mixHash(h.hash, out.Static);

    crypto::kdf(h.chainKey, h.precomputedStaticStatic, 2, &h.chainKey, &key);
    const Timestamp now = Timestamp::Now(clock());
    crypto::seal(out.Timestamp.data(), key, 0, now.bytes, h.hash);
    mixHash(h.hash, out.Timestamp);
    crypto::wipe(key);
    h.state = Handshake::InitiationCreated;
    return true;
}

std::shared_ptr<Peer> Device::ConsumeMessageInitiation(const MessageInitiation &message)
{
    if (message.Type != MessageInitiationType)
        return nullptr;
    Key ownPrivate, ownPublic;
    {
        std::shared_lock lock(m_lock);
        ownPrivate = m_privateKey;
        ownPublic = m_publicKey;
    }
    Key h = crypto::hash({NoiseConstants::initialHash(), ownPublic});
    mixHash(h, message.Ephemeral);
    Key c;
    crypto::kdf(NoiseConstants::initialChainKey(), message.Ephemeral, 1, &c);

    Key ss, key;
    std::shared_ptr<Peer> result;
    auto finish = [&] {
        crypto::wipe(ownPrivate);
        crypto::wipe(ss);
        crypto::wipe(key);
        crypto::wipe(h);
        crypto::wipe(c);
        return result;
    };
    // A low-order ephemeral key gives an all-zero secret: refused.
    if (!crypto::x25519(ss, ownPrivate, message.Ephemeral))
        return finish();
    crypto::kdf(c, ss, 2, &c, &key);
    Key peerStatic;
    if (!crypto::open(peerStatic.data(), key, 0, message.Static, h))
        return finish();
    mixHash(h, message.Static);

    const std::shared_ptr<Peer> found = peer();
    if (!found)
        return finish();
    Timestamp timestamp;
    {
        std::shared_lock hs(found->handshake.mutex);
        if (crypto::isZero(found->handshake.precomputedStaticStatic))
            return finish();
        crypto::kdf(c, found->handshake.precomputedStaticStatic, 2, &c, &key);
        if (!crypto::open(timestamp.bytes.data(), key, 0, message.Timestamp, h))
            return finish();
        mixHash(h, message.Timestamp);
        const TimePoint now = clock().now();
        if (!timestamp.After(found->handshake.lastTimestamp))
            return finish();
        if (found->handshake.lastInitiationConsumption
            && now - *found->handshake.lastInitiationConsumption <= kHandshakeFlood)
            return finish();
    }
    {
        std::unique_lock hs(found->handshake.mutex);
        Handshake &hsk = found->handshake;
        hsk.hash = h;
        hsk.chainKey = c;
        hsk.remoteIndex = message.Sender;
        hsk.remoteEphemeral = message.Ephemeral;
        if (timestamp.After(hsk.lastTimestamp))
            hsk.lastTimestamp = timestamp;
        hsk.lastInitiationConsumption = clock().now();
        hsk.state = Handshake::InitiationConsumed;
    }
    result = found;
    return finish();
}

bool Device::CreateMessageResponse(Peer &peer, MessageResponse &out, std::string &error)
{
    std::unique_lock hs(peer.handshake.mutex);
    Handshake &h = peer.handshake;
    if (h.state != Handshake::InitiationConsumed) {
        error = "handshake initiation must be consumed first";
        return false;
    }
    m_indexTable.Delete(h.localIndex);
    if (!m_indexTable.NewIndexForHandshake(peer.shared_from_this(), &h, h.localIndex, error))
        return false;
    out = MessageResponse{};
    out.Type = MessageResponseType;
    out.Sender = h.localIndex;
    out.Receiver = h.remoteIndex;
    if (!crypto::newPrivateKey(h.localEphemeral)) {
        error = "random source failed";
        return false;
    }
    out.Ephemeral = crypto::x25519Base(h.localEphemeral);
    mixHash(h.hash, out.Ephemeral);
    mixKey(h.chainKey, out.Ephemeral);

    Key ss;
    crypto::x25519(ss, h.localEphemeral, h.remoteEphemeral);
    mixKey(h.chainKey, ss);
    crypto::x25519(ss, h.localEphemeral, h.remoteStatic);
    mixKey(h.chainKey, ss);
    crypto::wipe(ss);

    Key tau, key;
    crypto::kdf(h.chainKey, h.presharedKey, 3, &h.chainKey, &tau, &key);
    mixHash(h.hash, tau);
    crypto::seal(out.Empty.data(), key, 0, {}, h.hash);
    mixHash(h.hash, out.Empty);
    crypto::wipe(tau);
    crypto::wipe(key);
    h.state = Handshake::ResponseCreated;
    return true;
}

std::shared_ptr<Peer> Device::ConsumeMessageResponse(const MessageResponse &message)
{
    if (message.Type != MessageResponseType)
        return nullptr;
    const IndexTableEntry entry = m_indexTable.Lookup(message.Receiver);
    if (!entry.handshake || !entry.peer)
        return nullptr;
    Handshake &hsk = *entry.handshake;
    Key ownPrivate = privateKey();
    Key h, c, ss, tau, key;
    bool ok = false;
    {
        std::shared_lock hs(hsk.mutex);
        if (hsk.state == Handshake::InitiationCreated) {
            h = crypto::hash({hsk.hash, message.Ephemeral});
            crypto::kdf(hsk.chainKey, message.Ephemeral, 1, &c);
            const bool eOk = crypto::x25519(ss, hsk.localEphemeral, message.Ephemeral);
            mixKey(c, ss);
            const bool sOk = crypto::x25519(ss, ownPrivate, message.Ephemeral);
            mixKey(c, ss);
            crypto::wipe(ss);
            crypto::kdf(c, hsk.presharedKey, 3, &c, &tau, &key);
            mixHash(h, tau);
            std::uint8_t nothing[1];
            ok = eOk && sOk && crypto::open(nothing, key, 0, message.Empty, h);
            if (ok)
                mixHash(h, message.Empty);
        }
    }
    crypto::wipe(ownPrivate);
    crypto::wipe(tau);
    crypto::wipe(key);
    if (ok) {
        std::unique_lock hs(hsk.mutex);
        // Another response may have been consumed meanwhile.
        if (hsk.state == Handshake::InitiationCreated) {
            hsk.hash = h;
            hsk.chainKey = c;
            hsk.remoteIndex = message.Sender;
            hsk.state = Handshake::ResponseConsumed;
        } else {
            ok = false;
        }
    }
    crypto::wipe(h);
    crypto::wipe(c);
    return ok ? entry.peer : nullptr;
}

std::string Peer::BeginSymmetricSession()
{
    Device &dev = *device();
    std::unique_lock hs(handshake.mutex);
    Key sendKey, receiveKey;
    bool isInitiator;
    if (handshake.state == Handshake::ResponseConsumed) {
        crypto::kdf(handshake.chainKey, {}, 2, &sendKey, &receiveKey);
        isInitiator = true;
    } else if (handshake.state == Handshake::ResponseCreated) {
        crypto::kdf(handshake.chainKey, {}, 2, &receiveKey, &sendKey);
        isInitiator = false;
    } else {
        return "invalid state for keypair derivation";
    }
    crypto::wipe(handshake.chainKey);
    crypto::wipe(handshake.hash);
    crypto::wipe(handshake.localEphemeral);
    handshake.state = Handshake::Zeroed;

    auto keypair = std::make_shared<Keypair>();
    keypair->send = sendKey;
    keypair->receive = receiveKey;
    crypto::wipe(sendKey);
    crypto::wipe(receiveKey);
    keypair->created = dev.clock().now();
    keypair->sendNonce = 0;
    keypair->replayFilter.Init();
    keypair->isInitiator = isInitiator;
    keypair->localIndex = handshake.localIndex;
    keypair->remoteIndex = handshake.remoteIndex;

    dev.indexTable().SwapIndexForKeypair(handshake.localIndex, keypair);
    handshake.localIndex = 0;

    std::unique_lock guard(keypairs.lock);
    if (isInitiator) {
        dev.DeleteKeypair(keypairs.previous);
        if (keypairs.next) {
            dev.DeleteKeypair(keypairs.current);
            keypairs.previous = std::move(keypairs.next);
        } else {
            keypairs.previous = std::move(keypairs.current);
        }
        keypairs.current = keypair;
    } else {
        dev.DeleteKeypair(keypairs.next);
        dev.DeleteKeypair(keypairs.previous);
        keypairs.next = keypair;
        keypairs.previous.reset();
    }
    return {};
}

bool Peer::ReceivedWithKeypair(const std::shared_ptr<Keypair> &keypair)
{
    {
        std::shared_lock read(keypairs.lock);
        if (keypairs.next != keypair)
            return false;
    }
    std::unique_lock guard(keypairs.lock);
    if (keypairs.next != keypair)
        return false;
    device()->DeleteKeypair(keypairs.previous);
    keypairs.previous = std::move(keypairs.current);
    keypairs.current = std::move(keypairs.next);
    keypairs.next.reset();
    return true;
}

} // namespace tunnel
