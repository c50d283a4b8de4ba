#pragma once

#include <QByteArray>
#include <QDeadlineTimer>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <thread>

#include "KeychainBackend.h"

class QObject;

// The keyring items of one service, used from a thread of their own so that
// no caller waits for the keyring longer than it chooses. Writes and
// removals are handed over and answered later, in the order given; a write
// or removal of an item that still waits its turn is replaced by the newer
// one, so only an item's latest value is written. Once the keyring refuses a
// write or removal (or does not answer it in time), those waiting behind it
// are answered with the same refusal untried: a keyring that hangs holds up
// one call, not one call per item. A read of many items waits for them all
// together, as long as the keyring keeps answering.
//
// Each call goes to the backend installed (Keychain) when it was handed
// over. The queue is made, used and ended on one thread with an event loop,
// whose loop hands it the answers (answered, in batches). Ending it drops the
// calls not begun; a call under way finishes on its own thread, unheard.
class KeyringQueue
{
public:
    struct Answer
    {
        QString key;
        quint64 ticket = 0; // as write() or remove() gave it
        bool removal = false;
        KeychainBackend::Result result;
    };
    using Listener = std::function<void(const QList<Answer> &answers)>;

    KeyringQueue(const QString &service, Listener answered);
    ~KeyringQueue();
    KeyringQueue(const KeyringQueue &) = delete;
    KeyringQueue &operator=(const KeyringQueue &) = delete;

    // Hand over a write or removal; the ticket names its answer.
    quint64 write(const QString &key, const QByteArray &data);
    quint64 remove(const QString &key);
    // Writes and removals handed over whose answer the listener has not had.
    int unanswered() const;
    // Waits until every write and removal handed over is answered, or until
    // the deadline; the answers so far are handed to the listener before it
    // returns. True when none is left.
    bool finish(QDeadlineTimer deadline);

    // Reads the items in turn and waits for them all together: it gives up
    // once the keyring has answered none for patienceMs, and at the
    // deadline. The answer holds the keys read by then; the others are not
    // tried any more. A keyring that hangs costs one wait of patienceMs.
    QHash<QString, KeychainBackend::Result> readAll(const QStringList &keys, int patienceMs, QDeadlineTimer deadline);

private:
    struct State;
    quint64 handOver(bool removal, const QString &key, const QByteArray &data);

    std::shared_ptr<State> m_state;
    std::unique_ptr<QObject> m_context; // the answers are handed over in its thread
    std::thread m_worker;
};
