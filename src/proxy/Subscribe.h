#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <memory>

#include "ServerProfile.h"

// What merging a feed's links into the profiles would do: the list after
// the merge, with the profiles it adds and those it replaces in place (same
// host and port, other fields changed), each once and in its final form, in
// list order. Profiles are never removed.
struct FeedMerge
{
    QList<ServerProfile> result;
    QList<ServerProfile> added;
    QList<ServerProfile> replaced;
    int linksTaken = 0;
    bool changes() const { return !added.isEmpty() || !replaced.isEmpty(); }
};
FeedMerge mergeFeedLinks(const QList<ServerProfile> &profiles, const QStringList &links);
// The ssr:// links of a decoded feed, in order, and its "MAX=n" marker (-1: none).
QStringList feedLinks(const QString &decodedFeed);
qint64 feedMaxCount(const QString &decodedFeed);

// One subscription: a feed address of ssr:// links with its token, group
// name and how many links are taken (-1 all, 0 still to be found). Feeds are
// fetched over http(s) only, size-limited, whatever the reply status (a 404
// whose body is a feed is a feed); a failed fetch or a body without links
// changes nothing and says so; new or changed profiles
// are added only after the user confirmed them. Main thread.
class Subscribe : public QObject, public std::enable_shared_from_this<Subscribe>
{
    Q_OBJECT
public:
    static std::shared_ptr<Subscribe> create(const QString &feed, const QString &groupName, const QString &token,
                                             qint64 maxCount);
    static std::shared_ptr<Subscribe> create(const QVariantMap &dictionary);

    QVariantMap storedDictionary() const;
    // "Tarnel <short version> Version <build>", sent with every feed download.
    static QByteArray userAgent();
    // Downloads the feed; the callback gets the body, or "" on failure.
    void fetch(const QString &url, std::function<void(const QString &)> callback);
    void handleFeedAnswer(const QString &body);
    void applyFeed(const QString &body);
    void parseMaxCount(const QString &body);
    void groupName(const QString &body);

    QString subscribeFeed;
    bool isActive = true;
    qint64 maxCount = -1;
    QString groupNameText;
    QString token;
    QString cache;

    static constexpr qint64 kFeedLimit = 2 * 1024 * 1024;

Q_SIGNALS:
    // A merge finished: accepted (profiles saved) or not.
    void feedApplied(bool changed);
    // A download started at creation settled the link count or the group name.
    void settled();

private:
    Subscribe() = default;
    void resolveMaxCount(qint64 count);
    void resolveGroupName(const QString &name);
};

// The subscriptions in list order, kept under "Subscribes".
class SubscribeManager
{
public:
    static SubscribeManager &shared();
    static void resetForTesting();
    QList<std::shared_ptr<Subscribe>> subscribes;
    QVariantList storedArray() const;
    void save() const;
    // The update pass over the active subscriptions.
    void updateAll();

private:
    SubscribeManager();
};
