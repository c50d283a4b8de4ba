#include "device/Handshake.h"

#include <cstring>

namespace tunnel {

namespace {

crypto::Bytes text(const char *s)
{
    return {reinterpret_cast<const std::uint8_t *>(s), std::strlen(s)};
}

} // namespace

void Handshake::Clear()
{
    crypto::wipe(localEphemeral);
    crypto::wipe(remoteEphemeral);
    crypto::wipe(chainKey);
    crypto::wipe(hash);
    localIndex = 0;
    state = Zeroed;
}

Handshake::~Handshake()
{
    Clear();
    crypto::wipe(precomputedStaticStatic);
}

const crypto::Key &NoiseConstants::initialChainKey()
{
    static const crypto::Key key = crypto::hash({text(kConstruction)});
    return key;
}

const crypto::Key &NoiseConstants::initialHash()
{
    static const crypto::Key key = crypto::hash({initialChainKey(), text(kIdentifier)});
    return key;
}

} // namespace tunnel
