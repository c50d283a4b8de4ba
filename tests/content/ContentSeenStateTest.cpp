// Messages and notices with what the user has seen, across a restart (a
// second manager over the same store file), and the banner on a manual clock.

#include <QLabel>

#include "ContentFixture.h"
#include "FlatButton.h"
#include "LinkCell.h"
#include "LinkManager.h"
#include "MessageCell.h"
#include "MessageManager.h"
#include "MsgBackView.h"
#include "NoticeManager.h"
#include "RowTable.h"
#include "URLView.h"
#include "base/NotificationCenter.h"
#include "base/NotificationNames.h"

using namespace contenttest;
using Reply = FakeService::Reply;

namespace {

class SeenStateGui : public ContentFixture
{
};

ADModel ad(const char *image, const char *target, const char *type = "7")
{
    ADModel m;
    m.img_url = QString::fromLatin1(image);
    m.target_url = QString::fromLatin1(target);
    m.type = QString::fromLatin1(type);
    return m;
}

} // namespace

TEST_F(SeenStateGui, MessagesSeenBeforeARestartStaySeen)
{
    StoreFile file;
    {
        auto store = file.open();
        MessageManager first(store.get());
        EXPECT_EQ(first.maxNum, 0);
        bool done = false;
        first.fetch([&](bool ok) { done = ok; });
        ASSERT_TRUE(waitFor([&] { return done; }));
        EXPECT_EQ(first.currentNum, 2);
        EXPECT_TRUE(first.hasUnseen());
        first.markAllSeen();
        EXPECT_FALSE(first.hasUnseen());
    }
    auto store = file.open();
    MessageManager second(store.get());
    EXPECT_EQ(second.maxNum, 2);
    EXPECT_EQ(store->string(QStringLiteral("MessageNum")), QStringLiteral("2"));
    // One more message arrives: it is new.
    service->route("mac/Message/List",
                   Reply::ok({{"list", {{{"id", "3"}, {"title", "c"}}, {{"id", "2"}}, {{"id", "1"}}}}}));
    bool done = false;
    second.fetch([&](bool ok) { done = ok; });
    ASSERT_TRUE(waitFor([&] { return done; }));
    EXPECT_TRUE(second.hasUnseen());
}

TEST_F(SeenStateGui, TheMessageTableShowsTheMessagesAndReusesItsRows)
{
    auto *table = new MsgBackView(mainView);
    table->resize(540, 388);
    table->show();
    bool done = false;
    MessageManager::shared().fetch([&](bool ok) { done = ok; });
    ASSERT_TRUE(waitFor([&] { return done; }));
    ASSERT_EQ(table->tableView()->rowCount(), 2);
    auto *first = qobject_cast<MessageCell *>(table->tableView()->rowView(0));
    ASSERT_TRUE(first);
    EXPECT_EQ(first->timeLabel()->text(), QStringLiteral("新线路上线"));
    EXPECT_EQ(first->priceLabel()->text(), QStringLiteral("2026-12-01"));
    MessageListModel other;
    MessageModel m;
    m.title = QStringLiteral("另一条");
    m.content = QStringLiteral("<p>正文</p>");
    m.created_at = QStringLiteral("not a date");
    other.list = {m};
    MessageManager::shared().setModel(other);
    EXPECT_EQ(table->tableView()->rowView(0), first);
    EXPECT_EQ(first->timeLabel()->text(), QStringLiteral("另一条"));
    EXPECT_EQ(first->priceLabel()->text(), QStringLiteral("not a date"));
    EXPECT_EQ(table->tableView()->rowCount(), 1);
    delete table;
}

TEST_F(SeenStateGui, ANoticeIsSeenOnlyOnceItsPageHasLoadedAndTheSeenNumberOnlyGrows)
{
    StoreFile file;
    QList<bool> posted;
    NotificationCenter::defaultCenter().addObserver(NoticeManager::noticeNotification(), mainView,
                                                    [&](const Notification &n) { posted << n.object.toBool(); });
    auto fetch = [&](NoticeManager &manager) {
        bool done = false;
        manager.fetch([&](const std::optional<NoticeModel> &) { done = true; });
        EXPECT_TRUE(waitFor([&] { return done; }));
    };
    auto serve = [&](qint64 id) { service->route("mac/Index/Index", Reply::ok({{"id", id}, {"link_url", "https://n.example/x"}})); };
    {
        auto store = file.open();
        NoticeManager first(store.get());
        serve(7);
        fetch(first);
        EXPECT_TRUE(first.isHadNewNotice);
        EXPECT_FALSE(first.seenNotice().has_value()); // fetched, not yet seen
    }
    {
        auto store = file.open();
        NoticeManager second(store.get());
        fetch(second);
        EXPECT_TRUE(second.isHadNewNotice); // still new after a restart
        second.markSeen();
        EXPECT_EQ(second.seenNotice()->id, 7);
        EXPECT_FALSE(second.isHadNewNotice);
    }
    auto store = file.open();
    NoticeManager third(store.get());
    fetch(third);
    EXPECT_FALSE(third.isHadNewNotice);
    serve(3);
    fetch(third);
    EXPECT_FALSE(third.isHadNewNotice);
    third.markSeen();
    EXPECT_EQ(third.seenNotice()->id, 7); // never goes back
    serve(9);
    fetch(third);
    EXPECT_TRUE(third.isHadNewNotice);
    EXPECT_EQ(posted, (QList<bool>{true, true, false, false, false, false, true}));
    const auto get = service->requests("mac/Index/Index");
    ASSERT_FALSE(get.empty());
    EXPECT_EQ(get.front().method, "GET");
    EXPECT_EQ(get.front().rejection, std::string());
}

TEST_F(SeenStateGui, TheBannerAdvancesEveryFiveSecondsOnOneTimer)
{
    ManualTimeSource clock;
    TimeSource::setCurrent(&clock);
    // No pictures: the rotation is what counts here, and no request may leave
    // this machine or still be under way when the test program ends.
    RemoteConfigManager::shared().setAdModel({ad("", "https://a.example/1"), ad("", "https://a.example/2"),
                                              ad("", "https://a.example/3", "07")});
    auto *view = new URLView(mainView);
    view->resize(375, 360);
    view->show();
    auto target = [&] { return view->currentAd().target_url; };
    EXPECT_EQ(view->index, 0);
    EXPECT_EQ(target(), QStringLiteral("https://a.example/1"));
    clock.advance(4999);
    EXPECT_EQ(view->index, 0);
    clock.advance(1);
    EXPECT_EQ(target(), QStringLiteral("https://a.example/2"));
    clock.advance(5000);
    EXPECT_EQ(target(), QStringLiteral("https://a.example/1")); // the "07" entry is no banner entry

    // An update 2 s after a step shows the entry again and starts the five seconds anew.
    clock.advance(2000);
    NotificationCenter::defaultCenter().post(NotificationName::remoteConfig());
    clock.advance(4999);
    EXPECT_EQ(view->index, 0);
    clock.advance(1);
    EXPECT_EQ(view->index, 1);
    for (int i = 0; i < 4; ++i)
        NotificationCenter::defaultCenter().post(NotificationName::remoteConfig());
    clock.advance(5000);
    EXPECT_EQ(view->index, 0); // one step, not five

    view->onClickImage();
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened.first(), QUrl(QStringLiteral("https://a.example/1")));
    // A list that shrinks under the index: the first entry.
    clock.advance(5000);
    RemoteConfigManager::shared().setAdModel({ad("", "javascript:alert(1)")});
    EXPECT_EQ(target(), QStringLiteral("javascript:alert(1)"));
    view->onClickImage();
    EXPECT_EQ(opened.size(), 1); // no web address, nothing opened
    delete view;
    clock.advance(20000); // the timer ended with its view
}

TEST_F(SeenStateGui, LinkRowsComeFromTheServiceAndOpenOnlyWebAddresses)
{
    auto *view = new URLView(mainView);
    view->resize(375, 360);
    view->show();
    bool done = false;
    LinkManager::shared().fetch([&](bool ok) { done = ok; });
    ASSERT_TRUE(waitFor([&] { return done; }));
    ASSERT_EQ(view->tableView()->rowCount(), 1);
    EXPECT_EQ(URLView::bannerEntries().size(), 2u);
    auto *row = qobject_cast<LinkCell *>(view->tableView()->rowView(0));
    ASSERT_TRUE(row);
    EXPECT_EQ(row->titleLabel()->text(), QStringLiteral("官网"));
    EXPECT_EQ(row->switchButton()->text(), QStringLiteral("打开"));
    row->rowButton()->click();
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened.first(), QUrl(QStringLiteral("https://www.example.com/velto")));
    view->onClickImage();
    ASSERT_EQ(opened.size(), 2);
    EXPECT_TRUE(opened.last().toString().endsWith(QLatin1String("/files/content/promo.html")));
    URLModel bad;
    bad.target_url = QStringLiteral("file:///etc/passwd");
    row->setModel(bad);
    EXPECT_EQ(row->switchButton()->text(), QString());
    row->action();
    EXPECT_EQ(opened.size(), 2);
    delete view;
}
