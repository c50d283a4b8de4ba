/*
 * Keeps the registered interface behind a mutex and hands out shared pointers, so a caller's copy
 * survives a replacement.
 */
#include "RemoteConfigUi.h"

#include <QMutex>

namespace {
QMutex g_mutex;
std::shared_ptr<RemoteConfigUi> g_ui;
} // namespace

void RemoteConfigUi::setShared(std::shared_ptr<RemoteConfigUi> ui)
{
    QMutexLocker lock(&g_mutex);
    g_ui = std::move(ui);
}

std::shared_ptr<RemoteConfigUi> RemoteConfigUi::shared()
{
    QMutexLocker lock(&g_mutex);
    return g_ui;
}
