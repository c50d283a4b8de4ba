#include "base/NotificationCenter.h"

#include "base/MainThreadObject.h"

#include <QCoreApplication>
#include <QThread>

#include <algorithm>
#include <vector>

NotificationCenter::NotificationCenter(QObject *parent) : QObject(parent) {}

NotificationCenter &NotificationCenter::defaultCenter()
{
    static NotificationCenter *center = onMainThread(new NotificationCenter);
    return *center;
}

NotificationCenter::Token NotificationCenter::addObserver(const QString &name, QObject *context, Handler handler)
{
    Token token;
    {
        QMutexLocker lock(&m_mutex);
        token = m_nextToken++;
        Observer o;
        o.name = name;
        o.hasContext = context != nullptr;
        o.context = context;
        o.handler = std::move(handler);
        m_observers.insert(token, std::move(o));
    }
    if (context) {
        connect(context, &QObject::destroyed, this, [this, token]() { removeObserver(token); },
                Qt::DirectConnection);
    }
    return token;
}

void NotificationCenter::removeObserver(Token token)
{
    QMutexLocker lock(&m_mutex);
    m_observers.remove(token);
}

void NotificationCenter::removeObservers(QObject *context, const QString &name)
{
    QMutexLocker lock(&m_mutex);
    for (auto it = m_observers.begin(); it != m_observers.end();) {
        if (it->hasContext && it->context == context && (name.isNull() || it->name == name))
            it = m_observers.erase(it);
        else
            ++it;
    }
}

int NotificationCenter::observerCount(const QString &name) const
{
    QMutexLocker lock(&m_mutex);
    return int(std::count_if(m_observers.cbegin(), m_observers.cend(), [&](const Observer &o) {
        return o.name == name && (!o.hasContext || o.context);
    }));
}

void NotificationCenter::post(const QString &name, const QVariant &object, const QVariantMap &userInfo)
{
    Notification n{name, object, userInfo};
    if (QThread::currentThread() == thread()) {
        deliver(n);
        return;
    }
    QMetaObject::invokeMethod(this, [this, n]() { deliver(n); }, Qt::QueuedConnection);
}

void NotificationCenter::deliver(const Notification &notification)
{
    // Snapshot in registration order; an observer removed by an earlier
    // handler of this delivery is skipped.
    std::vector<Token> tokens;
    {
        QMutexLocker lock(&m_mutex);
        for (auto it = m_observers.cbegin(); it != m_observers.cend(); ++it) {
            if (it->name == notification.name)
                tokens.push_back(it.key());
        }
    }
    std::sort(tokens.begin(), tokens.end());
    for (Token token : tokens) {
        Handler handler;
        {
            QMutexLocker lock(&m_mutex);
            const auto it = m_observers.constFind(token);
            if (it == m_observers.constEnd() || (it->hasContext && !it->context))
                continue;
            handler = it->handler;
        }
        handler(notification);
    }
}
