#include "NoticeManager.h"

#include <QCoreApplication>
#include <QPointer>

#include "ContentSupport.h"
#include "CryptStore.h"
#include "base/NotificationCenter.h"
#include "Store.h"
#include "VQNetWork.h"

NoticeManager &NoticeManager::shared()
{
    static NoticeManager *manager = new NoticeManager(&Store::shared().cryptStore(), QCoreApplication::instance());
    return *manager;
}

NoticeManager::NoticeManager(CryptStore *store, QObject *parent) : QObject(parent), m_store(store) {}

QString NoticeManager::noticeNotification()
{
    return QStringLiteral("notice");
}

std::optional<NoticeModel> NoticeManager::seenNotice() const
{
    return m_store->object<NoticeModel>(QString::fromLatin1(kStoreKey));
}

void NoticeManager::setNoticeInfo(const NoticeModel &notice)
{
    noticeInfo = notice;
    const std::optional<NoticeModel> seen = seenNotice();
    isHadNewNotice = !seen || seen->id < notice.id;
    NotificationCenter::defaultCenter().post(noticeNotification(), isHadNewNotice);
}

void NoticeManager::fetch(std::function<void(const std::optional<NoticeModel> &)> done)
{
    QPointer<NoticeManager> self(this);
    VQNetWork::shared().sendRequest<NoticeModel>(
        content::apiURL("mac/Index/Index"), VQNetWork::Method::Get, {},
        [self, done](const NetworkResult<NoticeModel> &result) {
            if (!self || result.isArray())
                return;
            if (result.isObject())
                self->setNoticeInfo(result.object);
            if (done)
                done(result.isObject() ? std::optional<NoticeModel>(result.object) : std::nullopt);
        });
}

void NoticeManager::markSeen()
{
    if (noticeInfo) {
        const std::optional<NoticeModel> seen = seenNotice();
        if (!seen || seen->id <= noticeInfo->id)
            m_store->setObject(*noticeInfo, QString::fromLatin1(kStoreKey));
    }
    isHadNewNotice = false;
    NotificationCenter::defaultCenter().post(noticeNotification(), false);
}
