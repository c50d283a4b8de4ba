#pragma once

#include <QCoreApplication>
#include <QObject>

// Hands a newly made process-wide object to the main thread, where its
// timers, network replies and queued calls run, whichever thread made it.
template <typename T>
T *onMainThread(T *object)
{
    if (QCoreApplication *app = QCoreApplication::instance(); app && object->thread() != app->thread())
        object->moveToThread(app->thread());
    return object;
}
