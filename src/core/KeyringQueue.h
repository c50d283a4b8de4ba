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
// one, so only an item's latest value is written.
//
// Nothing handed over is given up while the queue lives. Once the keyring
// refuses a write or removal (or does not answer it in time), the listener
// hears of that refusal, and that call and those waiting behind it become
// due, untried: a keyring that hangs holds up one call, not one call per
// item. Due calls go again, in order (the refused one last), as soon as any
// later call is answered, or after a back-off that starts at
// Retry::firstMs and doubles up to Retry::maxMs. A write the keyring has
// taken is answered once; a refusal may be heard several times.
//
// No item is written with what it already holds: the queue remembers what
// each item holds as far as its own reads and writes tell, skips a write of
// that same value (and a removal of an item known to be gone), and before
// writing again an item whose earlier write failed it reads the item, as a
// write that timed out may have been done after all.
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
        // Ok or NotFound: taken. Error: refused; the call is due and goes again.
        KeychainBackend::Result result;
    };
    using Listener = std::function<void(const QList<Answer> &answers)>;
    struct Retry
    {
        int firstMs = 2000;
        int maxMs = 60000;
    };

    KeyringQueue(const QString &service, Listener answered);
    KeyringQueue(const QString &service, Listener answered, Retry retry);
    ~KeyringQueue();
    KeyringQueue(const KeyringQueue &) = delete;
    KeyringQueue &operator=(const KeyringQueue &) = delete;

    // Hand over a write or removal; the ticket names its answer.
    quint64 write(const QString &key, const QByteArray &data);
    quint64 remove(const QString &key);
    // Writes and removals handed over that the keyring has not taken yet
    // (waiting their turn, under way or due after a refusal), with those
    // taken whose answer the listener has not had.
    int remaining() const;
    // The due calls go again now instead of after their back-off.
    void retryNow();
    // Waits until no call is under way or waiting its turn (due calls wait
    // for their retry and do not count), or until the deadline; the answers
    // so far are handed to the listener before it returns. True when none
    // remains.
    bool settle(QDeadlineTimer deadline);

    // Reads the items in turn and waits for them all together: it gives up
    // once the keyring has answered none for patienceMs, and at the
    // deadline. The answer holds the keys read by then; the others are not
    // tried any more. A keyring that hangs costs one wait of patienceMs.
    // Once one read is refused (a locked keyring, none at all), the keys not
    // read yet get that same answer untried: a locked keyring whose every
    // read ends in a failed unlock prompt costs one such read, not one per
    // item.
    QHash<QString, KeychainBackend::Result> readAll(const QStringList &keys, int patienceMs, QDeadlineTimer deadline);

private:
    struct State;
    quint64 handOver(bool removal, const QString &key, const QByteArray &data);

    std::shared_ptr<State> m_state;
    std::unique_ptr<QObject> m_context; // the answers are handed over in its thread
    std::thread m_worker;
};
