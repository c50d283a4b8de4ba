#include "device/Keypair.h"

namespace tunnel {

Keypair::~Keypair()
{
    crypto::wipe(send);
    crypto::wipe(receive);
}

std::shared_ptr<Keypair> Keypairs::Current() const
{
    std::shared_lock guard(lock);
    return current;
}

} // namespace tunnel
