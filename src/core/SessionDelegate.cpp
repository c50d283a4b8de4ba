#include "SessionDelegate.h"

#include <atomic>

namespace {
std::atomic<SessionDelegate *> g_delegate{nullptr};
}

void SessionDelegate::setShared(SessionDelegate *delegate)
{
    g_delegate.store(delegate);
}

SessionDelegate *SessionDelegate::shared()
{
    return g_delegate.load();
}
