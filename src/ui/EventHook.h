#pragma once

#include <QEvent>
#include <QObject>

#include <functional>

// Runs a function whenever a watched object receives an event of one type
// (a resize, a language change); the event then goes on as usual. The hook
// is a child of owner and ends with it.
class EventHook : public QObject
{
public:
    static EventHook *install(QObject *watched, QEvent::Type type, QObject *owner, std::function<void()> run);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    EventHook(QObject *owner, QEvent::Type type, std::function<void()> run);
    QEvent::Type m_type;
    std::function<void()> m_run;
};
