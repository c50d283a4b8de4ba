#include "EventHook.h"

EventHook::EventHook(QObject *owner, QEvent::Type type, std::function<void()> run)
    : QObject(owner), m_type(type), m_run(std::move(run))
{
}

EventHook *EventHook::install(QObject *watched, QEvent::Type type, QObject *owner, std::function<void()> run)
{
    auto *hook = new EventHook(owner, type, std::move(run));
    watched->installEventFilter(hook);
    return hook;
}

bool EventHook::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == m_type && m_run)
        m_run();
    return QObject::eventFilter(watched, event);
}
