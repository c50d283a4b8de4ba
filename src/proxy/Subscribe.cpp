#include "Subscribe.h"

#include <QHash>

#include "AppInfo.h"
#include "ImportConfirmation.h"
#include "LimitedDownload.h"
#include "ProxyLinks.h"
#include "ProxyLog.h"
#include "ProxyMenuHooks.h"
#include "ProxySettings.h"
#include "ProxyTexts.h"
#include "ServerProfileManager.h"
#include "UserNotice.h"

namespace {

const QString kLinkPattern = QStringLiteral("ssr://([A-Za-z0-9_-]+)");

std::optional<ServerProfile> profileOfLink(const QString &link)
{
    const auto dictionary = ParseProxyURL(link);
    if (!dictionary)
        return std::nullopt;
    return ServerProfile::fromDictionary(*dictionary);
}

QStringList addressKey(const ServerProfile &p) { return {p.serverHost, QString::number(p.serverPort)}; }

} // namespace

QStringList feedLinks(const QString &decodedFeed) { return RegexMatches(decodedFeed, kLinkPattern); }

qint64 feedMaxCount(const QString &decodedFeed)
{
    const QStringList marker = RegexMatches(decodedFeed, QStringLiteral("MAX=[0-9]+"));
    if (marker.isEmpty())
        return -1;
    bool ok = false;
    const qint64 count = marker.first().mid(4).toLongLong(&ok);
    return ok ? count : -1;
}

FeedMerge mergeFeedLinks(const QList<ServerProfile> &profiles, const QStringList &links)
{
    FeedMerge merge;
    merge.result = profiles;
    // Looked up by key, not by walking the list for every link: how many
    // profiles of the list are each server, and where each address is first.
    QHash<QStringList, int> same;
    QHash<QStringList, qsizetype> firstAt;
    for (qsizetype i = 0; i < merge.result.size(); ++i) {
        ++same[merge.result.at(i).sameServerKey()];
        const QStringList address = addressKey(merge.result.at(i));
        if (!firstAt.contains(address))
            firstAt.insert(address, i);
    }
    // Each server once, in its last form: new ones as added, those the list
    // had as replaced (a feed may add a server and then change it again).
    QList<bool> replaced(profiles.size(), false);
    for (const QString &link : links) {
        const auto profile = profileOfLink(link);
        if (!profile)
            continue;
        ++merge.linksTaken;
        const QStringList key = profile->sameServerKey();
        if (same.value(key) > 0)
            continue;
        ++same[key];
        const auto at = firstAt.constFind(addressKey(*profile));
        if (at != firstAt.cend()) {
            ServerProfile &old = merge.result[*at];
            --same[old.sameServerKey()];
            old = *profile;
            if (*at < replaced.size())
                replaced[*at] = true;
        } else {
            firstAt.insert(addressKey(*profile), merge.result.size());
            merge.result << *profile;
        }
    }
    for (qsizetype i = 0; i < merge.result.size(); ++i) {
        if (i >= profiles.size())
            merge.added << merge.result.at(i);
        else if (replaced.at(i))
            merge.replaced << merge.result.at(i);
    }
    return merge;
}

std::shared_ptr<Subscribe> Subscribe::create(const QString &feed, const QString &groupName, const QString &token,
                                             qint64 maxCount)
{
    std::shared_ptr<Subscribe> subscribe(new Subscribe);
    subscribe->subscribeFeed = feed;
    subscribe->token = token;
    subscribe->resolveMaxCount(maxCount);
    subscribe->resolveGroupName(groupName);
    return subscribe;
}

std::shared_ptr<Subscribe> Subscribe::create(const QVariantMap &d)
{
    auto text = [&](const char *key) {
        const QVariant v = d.value(QLatin1String(key));
        return v.typeId() == QMetaType::QString ? v.toString() : QString();
    };
    bool ok = false;
    qint64 count = d.value(QStringLiteral("maxCount")).toLongLong(&ok);
    if (!d.contains(QStringLiteral("maxCount")) || !ok)
        count = -1;
    return create(text("feed"), text("group"), text("token"), count);
}

QVariantMap Subscribe::storedDictionary() const
{
    return {{QStringLiteral("feed"), subscribeFeed},
            {QStringLiteral("group"), groupNameText},
            {QStringLiteral("token"), token},
            {QStringLiteral("maxCount"), maxCount}};
}

QByteArray Subscribe::userAgent()
{
    return "Tarnel " + AppInfo::shortVersion().toUtf8() + " Version " + AppInfo::buildVersion().toUtf8();
}

void Subscribe::fetch(const QString &url, std::function<void(const QString &)> callback)
{
    // The reply status is not looked at: a 404 whose body is a feed is still a feed.
    LimitedDownload::get(
        url, {{"token", token.toUtf8()}, {"User-Agent", userAgent()}}, this,
        [url, callback](const LimitedDownload::Result &result) {
            if (!result.ok) {
                UserNotice::deliver(QStringLiteral("请求失败"), QString(),
                                    QStringLiteral("发送到") + url + QStringLiteral("的请求失败，请检查您的网络"));
                qCWarning(lcProxy).noquote() << "feed download failed:" << result.error;
                callback(QString());
                return;
            }
            callback(QString::fromUtf8(result.body));
        },
        kFeedLimit, true);
}

void Subscribe::resolveMaxCount(qint64 count)
{
    if (count != 0) {
        maxCount = count;
        return;
    }
    maxCount = 0;
    QMetaObject::invokeMethod(this, [this] {
        fetch(subscribeFeed, [this](const QString &body) {
            if (!body.isEmpty())
                parseMaxCount(body);
            emit settled();
        });
    }, Qt::QueuedConnection);
}

void Subscribe::resolveGroupName(const QString &name)
{
    if (!name.isEmpty()) {
        groupNameText = name;
        return;
    }
    QMetaObject::invokeMethod(this, [this] {
        fetch(subscribeFeed, [this](const QString &body) {
            if (body.isEmpty())
                groupNameText = QStringLiteral("New Subscribe");
            else
                groupName(body);
            emit settled();
        });
    }, Qt::QueuedConnection);
}

void Subscribe::parseMaxCount(const QString &body)
{
    maxCount = feedMaxCount(DecodeURLSafeBase64(body.trimmed()).value_or(QString()));
}

void Subscribe::groupName(const QString &body)
{
    const QStringList links = feedLinks(DecodeURLSafeBase64(body.trimmed()).value_or(QString()));
    if (links.isEmpty())
        return;
    if (const auto profile = profileOfLink(links.first()))
        groupNameText = profile->ssrGroup;
}

void Subscribe::handleFeedAnswer(const QString &body)
{
    if (body.isEmpty())
        return;
    applyFeed(body);
    cache = body;
}

void Subscribe::applyFeed(const QString &body)
{
    QStringList links = feedLinks(DecodeURLSafeBase64(body.trimmed()).value_or(QString()));
    if (links.isEmpty()) {
        // An error page or an empty feed: nothing changes, and the user hears why.
        UserNotice::deliver(ProxyTexts::text("订阅没有可用的服务器"), QString(),
                            ProxyTexts::text("来自以下地址的订阅内容无法识别，未做任何更改：") + subscribeFeed);
        emit feedApplied(false);
        return;
    }
    if (maxCount >= 0)
        links = links.mid(0, int(std::min<qint64>(maxCount, links.size())));
    ServerProfileManager &manager = ServerProfileManager::shared();
    const FeedMerge merge = mergeFeedLinks(manager.profiles, links);
    auto finish = [this, feed = subscribeFeed](bool changed) {
        UserNotice::deliver(QStringLiteral("成功更新订阅"), QString(),
                            QStringLiteral("更新来自") + feed + QStringLiteral("的订阅"));
        ProxyMenuHooks::refreshServersMenu();
        ProxyMenuHooks::refreshModeMenu();
        emit feedApplied(changed);
    };
    if (!merge.changes()) {
        manager.save();
        finish(false);
        return;
    }
    ImportConfirmation::Request request{subscribeFeed, merge.added, merge.replaced};
    std::weak_ptr<Subscribe> weak = weak_from_this();
    ImportConfirmation::ask(request, [weak, links, finish](bool accepted) {
        auto self = weak.lock();
        if (!self)
            return;
        if (!accepted) {
            emit self->feedApplied(false);
            return;
        }
        ServerProfileManager &m = ServerProfileManager::shared();
        // The list may have changed while the user looked: merge again.
        m.profiles = mergeFeedLinks(m.profiles, links).result;
        m.save();
        finish(true);
    });
}

namespace {
std::unique_ptr<SubscribeManager> &managerInstance()
{
    static std::unique_ptr<SubscribeManager> m;
    return m;
}
} // namespace

SubscribeManager &SubscribeManager::shared()
{
    if (!managerInstance())
        managerInstance().reset(new SubscribeManager);
    return *managerInstance();
}

void SubscribeManager::resetForTesting() { managerInstance().reset(); }

SubscribeManager::SubscribeManager()
{
    for (const QVariant &element : ProxySettings::shared().subscribes().value_or(QVariantList()))
        subscribes << Subscribe::create(element.toMap());
}

QVariantList SubscribeManager::storedArray() const
{
    QVariantList array;
    for (const auto &subscribe : subscribes)
        array << subscribe->storedDictionary();
    return array;
}

void SubscribeManager::save() const
{
    ProxySettings::shared().setSubscribes(storedArray());
    ProxySettings::shared().sync();
}

void SubscribeManager::updateAll()
{
    for (const auto &subscribe : subscribes) {
        if (!subscribe->isActive)
            continue;
        std::weak_ptr<Subscribe> weak = subscribe;
        subscribe->fetch(subscribe->subscribeFeed, [weak](const QString &body) {
            if (auto s = weak.lock())
                s->handleFeedAnswer(body);
        });
    }
}
