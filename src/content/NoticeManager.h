#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <optional>

#include "NoticeModel.h"

class CryptStore;

// The service's current notice ("mac/Index/Index", GET) and the notice the
// user has seen. The seen notice is stored under "notice" (JSON text) only
// after its page has loaded, and its number only grows; so a newer notice
// stays new across restarts until its page has been shown. Each fetch
// compares the current notice with the seen one and posts "notice" with
// whether it is newer. Main thread; one shared instance.
class NoticeManager : public QObject
{
    Q_OBJECT
public:
    static NoticeManager &shared();
    explicit NoticeManager(CryptStore *store, QObject *parent = nullptr);

    // The name of the broadcast; its object is the new isHadNewNotice.
    static QString noticeNotification();
    static constexpr const char *kStoreKey = "notice";

    bool isHadNewNotice = false;
    // The notice of the last fetch, none before.
    std::optional<NoticeModel> noticeInfo;
    std::optional<NoticeModel> seenNotice() const;

    // done (optional) gets the notice, or none after a failure; nothing for a list reply.
    void fetch(std::function<void(const std::optional<NoticeModel> &)> done = {});
    // The current notice's page has loaded: it is the seen one now.
    void markSeen();

private:
    void setNoticeInfo(const NoticeModel &notice);
    CryptStore *m_store;
};
