#include "MessageManager.h"

#include <QCoreApplication>
#include <QPointer>

#include "ContentSupport.h"
#include "CryptStore.h"
#include "Store.h"
#include "VQNetWork.h"

MessageManager &MessageManager::shared()
{
    static MessageManager *manager = new MessageManager(&Store::shared().cryptStore(), QCoreApplication::instance());
    return *manager;
}

MessageManager::MessageManager(CryptStore *store, QObject *parent) : QObject(parent), m_store(store)
{
    maxNum = m_store->intValue(key, 0);
}

void MessageManager::setModel(const MessageListModel &model)
{
    m_model = model;
    currentNum = qint64(model.list.size());
    emit changed();
}

void MessageManager::fetch(std::function<void(bool)> done)
{
    QPointer<MessageManager> self(this);
    VQNetWork::shared().sendRequest<MessageListModel>(
        content::apiURL("mac/Message/List"), VQNetWork::Method::Post, {},
        [self, done](const NetworkResult<MessageListModel> &result) {
            if (!self)
                return;
            if (result.isObject())
                self->setModel(result.object);
            if (done)
                done(result.isObject());
        });
}

void MessageManager::markAllSeen()
{
    maxNum = currentNum;
    m_store->setInt(maxNum, key);
    emit changed();
}
