/*
 * Drives the game list and line list pages as a user would and checks their rows, search, choices,
 * error messages and rendered colours. The fixture supplies a fake service, a main window and
 * separate managers; what a page chooses goes to the recording host, where the tests read it. Game
 * rows are there as soon as the page is shown, while line rows arrive with a reply and have to be
 * waited for. Animations and message times follow a manual clock that moves only when a test
 * advances it, and deferred deletions need settle().
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QTableWidget>
#include <QTest>

#include "FlatButton.h"
#include "GameCell.h"
#include "GameListVC.h"
#include "GameManager.h"
#include "HUD.h"
#include "LineCell.h"
#include "LineListVC.h"
#include "LineManager.h"
#include "LinesTestSupport.h"
#include "base/ManualTimeSource.h"
#include "MySearchField.h"
#include "PresentationHost.h"
#include "RecordingHost.h"
#include "RouteFileDownloader.h"
#include "ui/RenderProbe.h"

using namespace linestest;

namespace {

// The fake service, a bare main window content as the host of pages and HUDs,
// a manual clock, the main window's choice, and game and line managers of
// their own.
class PagesFixture : public ServiceFixture
{
public:
    // The base fixture comes first because the routes at the end need its service. The main view
    // must be registered before a test shows a page, since pages and messages are placed in it.
    void SetUp() override
    {
        ServiceFixture::SetUp();
        time = std::make_unique<ManualTimeSource>();
        mainView = new QWidget;
        mainView->resize(540, 410);
        mainView->show();
        PresentationHost::setMainView(mainView);
        PresentationHost::setWindowContentView(mainView);
        LineChoiceHost::setShared(&choice);

        store = storeFile.open();
        GameManager::Config config;
        config.cachesFolder = freshDir(QStringLiteral("caches"));
        config.store = store.get();
        games = std::make_unique<GameManager>(config);
        lines = std::make_unique<LineManager>(store.get());

        // The random part gives each test its own MD5 and so its own stored file name; a file left
        // by an earlier run cannot pass for this one.
        routeBody = ("5.0.0.0/8\n" + QUuid::createUuid().toString()).toUtf8();
        serve("files/route.txt", routeBody);
        service->route("mac/product/trigger", FakeService::Reply::ok(nlohmann::json::object()));
        // Tests rely on this order: row 0 is 东京 with a ping, row 1 is 香港 with an empty one.
        // route_md5 is the true digest of the served file, so a download of it can be accepted.
        service->route("mac/server/GetLines",
                       FakeService::Reply::ok(
                           {{"line_list",
                             {{{"name", "东京"}, {"entrance_ip", "10.2.0.1"}, {"ping", "35"}, {"password", "p1"}},
                              {{"name", "香港"}, {"entrance_ip", "10.2.0.2"}, {"ping", ""}, {"password", "p2"}}}},
                            {"route_url", fileUrl("files/route.txt").toStdString()},
                            {"route_md5", md5Hex(routeBody).toStdString()}}));
    }
    // Takes things down in reverse: pages close without animation, then the main view goes, and
    // settle() runs the outstanding deletions while the clock still exists.
    void TearDown() override
    {
        for (BaseVC *page : BaseVC::presentedPages())
            page->dismiss(false);
        // The QPointer turns null if the widget has already been destroyed, and deleting null does
        // nothing.
        delete mainView.data();
        PresentationHost::reset();
        QFile::remove(RouteFileDownloader::routeFilePath(md5Hex(routeBody)));
        settle();
        time.reset();
        ServiceFixture::TearDown();
    }

    // processEvents() alone does not deliver deferred deletions when no event loop is running, so
    // they are sent explicitly. Several rounds are made because handling one event can post
    // another.
    static void settle()
    {
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QCoreApplication::processEvents();
        }
    }

    // Null if the row has no widget or one of another type, so callers can assert on the result
    // before using it.
    template <typename Cell>
    Cell *cell(QTableWidget *table, int row) const
    {
        return qobject_cast<Cell *>(table->cellWidget(row, 0));
    }

    // Text of the first message on show, or an empty string if none is showing. It finds only
    // messages below mainView, which is why the set-up also registers that widget as the window
    // content.
    QString hudText() const
    {
        const auto huds = mainView->findChildren<HUD *>();
        for (HUD *hud : huds)
            if (hud->isShowing())
                return hud->lab()->text();
        return QString();
    }

    std::unique_ptr<ManualTimeSource> time;
    QPointer<QWidget> mainView;
    RecordingHost choice;
    StoreFile storeFile;
    // The managers below get a raw pointer to this store. Members are destroyed in reverse order
    // of declaration, so the store has to stay declared before them.
    std::unique_ptr<CryptStore> store;
    std::unique_ptr<GameManager> games;
    std::unique_ptr<LineManager> lines;
    QByteArray routeBody;
};

// Adds nothing to the set-up; it just gives these tests a suite name of their own.
class GameListGui : public PagesFixture
{
};

class LineListGui : public PagesFixture
{
};

} // namespace

TEST_F(GameListGui, ShowsEveryZoneLargestSortFirst)
{
    GameListVC page(nullptr, games.get(), lines.get());
    page.show(false, true);
    EXPECT_EQ(page.view()->size(), QSize(465, 335));
    ASSERT_FALSE(games->model().empty());
    ASSERT_EQ(page.tableView->rowCount(), int(games->model().size()));
    for (int row = 0; row < page.tableView->rowCount(); ++row) {
        GameCell *c = cell<GameCell>(page.tableView, row);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->titleLabel->text(), games->model()[size_t(row)].gameRef.name);
        EXPECT_EQ(c->contentLabel->text(), games->model()[size_t(row)].name);
        // Comparing neighbours is enough to prove the whole order. Equal sort values are allowed.
        if (row > 0)
            EXPECT_GE(page.dataList[size_t(row - 1)].game_sort, page.dataList[size_t(row)].game_sort);
    }
    page.onClickClose();
    EXPECT_FALSE(page.isPresented());
}

TEST_F(GameListGui, TypingFiltersAndClearingShowsAllAgain)
{
    GameListVC page(nullptr, games.get(), lines.get());
    page.show(false, true);
    const int all = page.tableView->rowCount();
    // The expected rows are counted from the manager's model with a predicate, so the test holds
    // however many zones the list contains.
    const struct { const char *typed; std::function<bool(const GameZoneModel &)> expected; } cases[] = {
        {"yingxiong", [](const GameZoneModel &z) { return z.gameRef.name == QStringLiteral("英雄联盟"); }},
        {"LOL", [](const GameZoneModel &z) { return z.gameRef.name == QStringLiteral("英雄联盟"); }},
        {"genshin", [](const GameZoneModel &z) { return z.gameRef.name == QStringLiteral("原神"); }},
        {"no such game", [](const GameZoneModel &) { return false; }},
    };
    for (const auto &c : cases) {
        // Without this, the new text would be appended to the previous query.
        page.titleLabel->clear();
        QTest::keyClicks(page.titleLabel, QString::fromUtf8(c.typed));
        int expected = 0;
        for (const auto &zone : games->model())
            expected += c.expected(zone) ? 1 : 0;
        EXPECT_EQ(page.tableView->rowCount(), expected) << c.typed;
        for (const auto &zone : page.dataList)
            EXPECT_TRUE(c.expected(zone)) << c.typed;
    }
    // Selecting and deleting goes through key handling, as it does for a user, instead of setting
    // the text from code.
    page.titleLabel->selectAll();
    QTest::keyClick(page.titleLabel, Qt::Key_Backspace);
    EXPECT_EQ(page.tableView->rowCount(), all);
}

TEST_F(GameListGui, PickingAZoneMakesItCurrentClearsTheLineAndCloses)
{
    // Preset so that the empty ip checked below proves a change. The recording host itself resets
    // the line when it is given a new zone.
    choice.line.ip = QStringLiteral("10.9.9.9");
    QPointer<GameListVC> page = new GameListVC(nullptr, games.get(), lines.get());
    page->show(false, true);
    GameCell *second = cell<GameCell>(page->tableView, 1);
    ASSERT_NE(second, nullptr);
    // A copy, because the click closes the page and its dataList is destroyed with it.
    const GameZoneModel picked = page->dataList[1];
    QTest::mouseClick(second->actionButton, Qt::LeftButton);

    EXPECT_EQ(choice.zoneUpdates, 1);
    EXPECT_EQ(choice.zone.game_zone_id, picked.game_zone_id);
    EXPECT_EQ(choice.zone.gameRef.name, picked.gameRef.name);
    EXPECT_TRUE(choice.line.ip.isEmpty());
    EXPECT_FALSE(page->isPresented());
    // The page counts as closed right after the click, but the object lives until the animation
    // ends. The clock has to move first, then settle() carries out the deletion.
    time->advance(250); // the animated close
    settle();
    EXPECT_TRUE(page.isNull());

    // The choice is remembered for the next start.
    RecordingHost next;
    LineChoiceHost::setShared(&next);
    const auto nextStore = storeFile.open();
    LineManager(nextStore.get()).restoreChoice();
    EXPECT_EQ(next.zone.game_zone_id, picked.game_zone_id);
}

TEST_F(GameListGui, HiddenTabsSwitchColoursAndHints)
{
    GameListVC page(nullptr, games.get(), lines.get());
    page.show(false, true);
    EXPECT_EQ(page.deluxButton->parentWidget(), nullptr) << "the tabs are never placed";
    // Each switch has to change both tabs: the chosen one gets the dark title, the other goes back
    // to grey, and the 0.5 border belongs to the chosen one alone. Going there and back shows that
    // nothing sticks.
    page.onClickDelux();
    EXPECT_TRUE(page.selectDeluxe);
    EXPECT_EQ(page.deluxButton->flatTitleColor(), QColor(0x26, 0x29, 0x4A));
    EXPECT_EQ(page.deluxButton->layerBorderWidth(), 0.5);
    EXPECT_EQ(page.normalButton->layerBorderWidth(), 0);
    EXPECT_EQ(page.hintLabel->text(), QStringLiteral("线路升级高速流量\n适合YouTube在线观看视频，音乐MV等用户"));
    page.onClickNormal();
    EXPECT_FALSE(page.selectDeluxe);
    EXPECT_EQ(page.normalButton->flatTitleColor(), QColor(0x26, 0x29, 0x4A));
    EXPECT_EQ(page.deluxButton->flatTitleColor(), QColor(0xD1, 0xD1, 0xD1));
    EXPECT_EQ(page.hintLabel->text(), QStringLiteral("国际节点安全访问\n适合Google读新闻、查资料、软件社交等用户"));
}

TEST_F(LineListGui, OpeningWithoutALineChoosesAndMarksTheFirst)
{
    // A leftover line, so that the zero rows checked below show the list being cleared and not
    // merely empty from the start.
    lines->model().lineList.push_back(WayModel());
    LineListVC page(nullptr, lines.get());
    page.show(false, true);
    EXPECT_EQ(page.view()->size(), QSize(465, 335));
    EXPECT_EQ(page.tableView->rowCount(), 0) << "the old list is cleared when the page opens";
    ASSERT_TRUE(testenv::waitUntil([&] { return page.tableView->rowCount() == 2; }, 20000));

    LineCell *first = cell<LineCell>(page.tableView, 0);
    LineCell *second = cell<LineCell>(page.tableView, 1);
    EXPECT_EQ(first->titleLabel->text(), "东京");
    EXPECT_EQ(first->pingLabel->text(), "35ms");
    EXPECT_EQ(first->contentLabel->text(), "模式三");
    EXPECT_TRUE(first->showsSelected());
    EXPECT_EQ(second->pingLabel->text(), "") << "no latency text for an empty ping";
    EXPECT_FALSE(second->showsSelected());
    // The host had no line, so the page hands over row 0 by itself. Unlike a click, this automatic
    // choice leaves the page open.
    EXPECT_EQ(choice.line.name, "东京");
    EXPECT_TRUE(page.isPresented());
}

TEST_F(LineListGui, ClickingALineMovesTheMarkerAndCloses)
{
    QPointer<LineListVC> page = new LineListVC(nullptr, lines.get());
    page->show(false, true);
    ASSERT_TRUE(testenv::waitUntil([&] { return page->tableView->rowCount() == 2; }, 20000));
    // Row 0 was marked automatically when the list arrived, so the click has to remove that marker
    // as well as set the new one.
    QTest::mouseClick(cell<LineCell>(page->tableView, 1)->actionButton, Qt::LeftButton);

    EXPECT_FALSE(lines->model().lineList[0].selected);
    EXPECT_TRUE(lines->model().lineList[1].selected);
    EXPECT_EQ(choice.line.name, "香港");
    // The password is not shown in the row, so this checks that the complete line reaches the
    // host.
    EXPECT_EQ(choice.line.password, "p2");
    EXPECT_FALSE(page->isPresented());
    // No clock time is needed here, unlike on the game page: the deletion is already due after the
    // click.
    settle();
    EXPECT_TRUE(page.isNull());
}

TEST_F(LineListGui, FailedRequestShowsItsMessageAndKeepsThePageOpen)
{
    // A service error shows the text sent by the service, while a dropped connection has none and
    // gets a general message.
    const struct { const char *what; FakeService::Reply reply; const char *message; } cases[] = {
        {"service error", FakeService::Reply::error(100300, "线路维护中"), "线路维护中"},
        {"dropped", FakeService::Reply::of(FakeService::Mode::Drop), "网络错误,请重试"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        service->route("mac/server/GetLines", c.reply);
        LineListVC page(nullptr, lines.get());
        page.show(false, true);
        ASSERT_TRUE(testenv::waitUntil([&] { return hudText() == QString::fromUtf8(c.message); }, 20000));
        EXPECT_TRUE(page.isPresented());
        EXPECT_EQ(page.tableView->rowCount(), 0);
        // Moves the clock by 1750 in one step, after which the message must be gone. The next case
        // depends on that, because hudText() returns the first message it finds.
        time->advance(1500 + 250);
        EXPECT_TRUE(hudText().isEmpty());
        page.dismiss(false);
    }
}

TEST_F(LineListGui, RowClickAfterThePageIsGoneDoesNothing)
{
    auto *page = new LineListVC(nullptr, lines.get());
    page->show(false, true);
    ASSERT_TRUE(testenv::waitUntil([&] { return page->tableView->rowCount() == 2; }, 20000));
    LineCell *row = cell<LineCell>(page->tableView, 1);
    // Copied out of the row because the row is destroyed together with the page. Calling the copy
    // afterwards must neither touch the dead page nor choose 香港, the line of row 1.
    const auto block = row->actionBlock;
    delete page;
    block(1);
    EXPECT_EQ(choice.line.name, "东京") << "only the automatic first choice happened";
}

namespace {

// The list pages as the user sees them: the page over the main window,
// rendered, sampled where nothing but the page's own fill shows, and where
// its light texts and back arrow are drawn.
void expectSlateBlueWithVisibleTexts(QWidget *mainView, BaseVC &page, QWidget *topText, QWidget *row)
{
    using namespace renderprobe;
    const QImage image = render(mainView);
    const QRect pageRect = rectIn(page.view(), mainView);
    const QColor slateBlue(0x30, 0x42, 0x70);
    struct Spot
    {
        const char *where;
        QPoint point; // in the page
    };
    // Taken from the rendered picture and not from the nominal colour, so the contrasts below are
    // measured against what is really on screen.
    const QColor background(image.pixel(pageRect.topLeft() + QPoint(445, 18)));
    for (const Spot &spot : {Spot{"right of the search line", QPoint(445, 18)},
                             Spot{"under the rows", QPoint(232, pageRect.height() - 12)}}) {
        SCOPED_TRACE(spot.where);
        const QColor seen(image.pixel(pageRect.topLeft() + spot.point));
        // The differences of the three channels are added up. A pixel of 0x32, 0x44, 0x72 is off
        // by 2 in each, gives 6 and still passes.
        EXPECT_LE(std::abs(seen.red() - slateBlue.red()) + std::abs(seen.green() - slateBlue.green()) +
                      std::abs(seen.blue() - slateBlue.blue()),
                  6)
            << seen.name().toStdString();
    }
    struct Mark
    {
        const char *what;
        QWidget *widget;
    };
    QWidget *close = page.view()->findChild<QWidget *>(QStringLiteral("closeButton"));
    ASSERT_NE(close, nullptr);
    for (const Mark &mark : {Mark{"back arrow", close}, Mark{"search hint or title", topText}, Mark{"row text", row}}) {
        SCOPED_TRACE(mark.what);
        // A failed ASSERT leaves only this helper, not the calling test, and requires the helper
        // to return void.
        ASSERT_NE(mark.widget, nullptr);
        ASSERT_TRUE(mark.widget->isVisible());
        // Against the page as rendered: light text on slate blue stands out
        // at 6.6:1; on white it would be 1.5:1, next to invisible.
        EXPECT_GE(bestContrast(image, rectIn(mark.widget, mainView), background), 4.5);
    }
}

} // namespace

TEST_F(GameListGui, RendersSlateBlueWithItsLightTextsVisible)
{
    GameListVC page(nullptr, games.get(), lines.get());
    page.show(false, true);
    // The next statement dereferences the cell of row 0, so an empty table has to stop the test
    // here.
    ASSERT_GT(page.tableView->rowCount(), 0);
    expectSlateBlueWithVisibleTexts(mainView, page, page.titleLabel, cell<GameCell>(page.tableView, 0)->titleLabel);
}

TEST_F(LineListGui, RendersSlateBlueWithItsLightTextsVisible)
{
    LineListVC page(nullptr, lines.get());
    page.show(false, true);
    // Rows exist only after the reply; without the wait, the cell of row 0 would be null below.
    ASSERT_TRUE(testenv::waitUntil([&] { return page.tableView->rowCount() == 2; }, 20000));
    expectSlateBlueWithVisibleTexts(mainView, page, page.view()->findChild<QWidget *>(QStringLiteral("titleLabel")),
                                    cell<LineCell>(page.tableView, 0)->titleLabel);
}
