#pragma once

#include <QObject>
#include <QString>

#include <functional>

#include "MessageModel.h"

class CryptStore;

// The messages of the service and the count behind the main window's message
// hint. maxNum is the count the user has seen (stored as decimal text under
// "MessageNum", so it survives a restart); currentNum the count known to
// exist, set by the last fetch of the message list ("mac/Message/List").
// Main thread; one shared instance that lives until the program ends.
class MessageManager : public QObject
{
    Q_OBJECT
public:
    static MessageManager &shared();
    // A manager over a store of its own (tests: a second one stands for a restart).
    explicit MessageManager(CryptStore *store, QObject *parent = nullptr);

    std::function<void()> myAction = [] {};
    const QString key = QStringLiteral("MessageNum");
    qint64 maxNum = 0;
    qint64 currentNum = 0;
    const MessageListModel &model() const { return m_model; }
    void setModel(const MessageListModel &model); // currentNum follows; changed() is emitted

    // Asks the service for the messages; on success the list and currentNum
    // change. done (optional) gets whether it succeeded.
    void fetch(std::function<void(bool)> done = {});
    // The user has seen every message: maxNum = currentNum, stored.
    void markAllSeen();
    bool hasUnseen() const { return currentNum > maxNum; }

Q_SIGNALS:
    void changed();

private:
    CryptStore *m_store;
    MessageListModel m_model;
};
