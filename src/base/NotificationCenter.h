#pragma once

#include <QHash>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <functional>

// One broadcast: its name, an optional object and optional user information.
struct Notification
{
    QString name;
    QVariant object;
    QVariantMap userInfo;
};

// The process-wide notification centre through which subsystems tell each
// other about changes. Observers are tied to a context object and removed with
// it; handlers always run on the main thread: at once when the poster is on
// the main thread, queued to it otherwise.
class NotificationCenter : public QObject
{
    Q_OBJECT
public:
    using Handler = std::function<void(const Notification &)>;
    using Token = quint64;

    static NotificationCenter &defaultCenter();

    // Registers handler for name. When context is given, the observer goes
    // away with it (and no handler runs for it after it is destroyed).
    Token addObserver(const QString &name, QObject *context, Handler handler);
    void removeObserver(Token token);
    // Removes every observer of context (of one name when name is given).
    void removeObservers(QObject *context, const QString &name = QString());

    // Thread-safe. Delivers to the observers registered at the moment of delivery.
    void post(const QString &name, const QVariant &object = QVariant(), const QVariantMap &userInfo = QVariantMap());

    int observerCount(const QString &name) const;

private:
    explicit NotificationCenter(QObject *parent = nullptr);
    void deliver(const Notification &notification);

    struct Observer
    {
        QString name;
        bool hasContext = false;
        QPointer<QObject> context;
        Handler handler;
    };
    mutable QMutex m_mutex;
    QHash<Token, Observer> m_observers;
    Token m_nextToken = 1;
};
