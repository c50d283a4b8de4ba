// The proxy client's windows: their rules driven directly and through real
// clicks, key presses and drops on their lists, and their texts in both
// languages (none cut off, no Han characters left in English).

#include "ProxyTestSupport.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDropEvent>
#include <QFile>
#include <QGroupBox>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTimer>

#include <thread>

#include <httplib.h>

#include "AdvPreferencesWindowController.h"
#include "AgentControl.h"
#include "DeploymentSettings.h"
#include "DragReorderList.h"
#include "LaunchAgentUtils.h"
#include "ModuleLoader.h"
#include "ImportConfirmDialog.h"
#include "ImportConfirmation.h"
#include "PACUtils.h"
#include "PingServers.h"
#include "PreferencesWindowController.h"
#include "ProxyLinks.h"
#include "ProxyMenuActions.h"
#include "ProxyNotifications.h"
#include "ProxyPreferencesController.h"
#include "ProxyTexts.h"
#include "ScanScreenQRCodes.h"
#include "SubscribePreferenceWindowController.h"
#include "TRQQRCodeWindowController.h"
#include "UserRulesController.h"
#include "base/NotificationCenter.h"
#include "ui/RenderProbe.h"

namespace {

// Fills the shared profile and subscription lists, builds a window or the menu on them, acts on it
// through synthetic events or direct calls, and then compares three things: the shared lists, the
// stored settings and the visible rows. The lists are filled before a window that shows them is
// built. Helpers turn row numbers into points of a list's viewport, so clicks and drops go through
// the list's own event handling. Handlers, askers and tool paths are process-wide, so the tests
// that set them put them back, while the fixture resets the managers, the notices and the
// language.
ServerProfile validProfile(const QString &host, const QString &remark = QString())
{
    ServerProfile p;
    p.serverHost = host;
    p.password = QStringLiteral("pw");
    p.remark = remark;
    return p;
}

// The point is in viewport coordinates, so an event made from it must be sent to list->viewport()
// and not to the list itself.
QPoint rowCenter(QListWidget *list, int row) { return list->visualItemRect(list->item(row)).center(); }

// A press and release on the viewport, so the selection changes by the list's own mouse rules:
// ControlModifier adds or takes back one row, ShiftModifier extends the choice to this row.
void clickRow(QListWidget *list, int row, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QTest::mouseClick(list->viewport(), Qt::LeftButton, modifiers, rowCenter(list, row));
}

// Ends a drag of the list's selected rows at a point of its viewport: the
// drag data the list gives a user's drag of those rows, then enter, move
// and drop there. True when both the move and the drop were taken.
bool dropSelectedRowsAt(QListWidget *list, const QPoint &at)
{
    // The caller of mimeData() owns the result, which can be null when no row is selected. The
    // three events only borrow the pointer, so the data has to outlive them.
    const std::unique_ptr<QMimeData> data(list->model()->mimeData(list->selectionModel()->selectedIndexes()));
    if (!data)
        return false;
    // QApplication passes the move and the drop to the widget that accepted the enter event;
    // without this one the other two would reach nothing.
    QDragEnterEvent enter(at, Qt::MoveAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(list->viewport(), &enter);
    QDragMoveEvent move(at, Qt::MoveAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(list->viewport(), &move);
    QDropEvent drop(QPointF(at), Qt::MoveAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(list->viewport(), &drop);
    // The answer to the move is what a user sees under the cursor, so the drop must agree with it.
    // This fails for a list that takes one and refuses the other, even where the caller expects a
    // refusal.
    EXPECT_EQ(move.isAccepted(), drop.isAccepted());
    return move.isAccepted() && drop.isAccepted();
}

// The same drag ended in the gap above row `gap` (the row count: below the
// last row), close to the edge of the row below the gap.
void dropSelectedRows(QListWidget *list, int gap)
{
    // Below the last row there is no next row, so the last one is used and the point moves to its
    // bottom edge. With five rows, gap 3 aims at the top of row 3 plus 2, and gap 5 at the bottom
    // of row 4 minus 2. The list must have at least one row.
    const QRect below = list->visualItemRect(list->item(std::min(gap, list->count() - 1)));
    const QPoint at = gap < list->count() ? QPoint(below.center().x(), below.top() + 2)
                                          : QPoint(below.center().x(), below.bottom() - 2);
    EXPECT_TRUE(dropSelectedRowsAt(list, at));
}

// Read from the items and not from the managers, so that comparing it with hosts() or groups()
// shows whether view and data moved together.
QStringList rowTexts(QListWidget *list)
{
    QStringList texts;
    for (int row = 0; row < list->count(); ++row)
        texts << list->item(row)->text();
    return texts;
}

// Equal to rowTexts() only while the profiles have no remark, because a row shows the remark where
// there is one and the host otherwise.
QStringList hosts()
{
    QStringList list;
    for (const ServerProfile &p : ServerProfileManager::shared().profiles)
        list << p.serverHost;
    return list;
}

// Comparable with rowTexts() when the subscriptions have group names; a row without one shows the
// feed address instead.
QStringList groups()
{
    QStringList list;
    for (const auto &s : SubscribeManager::shared().subscribes)
        list << s->groupNameText;
    return list;
}

class ProxyWindowsGui : public ProxyFixture
{
protected:
    // The language outlives a test. Setting it back here, and not at a test's end, also covers a
    // test that stops early at a failed ASSERT in its English pass.
    void TearDown() override
    {
        ProxyTexts::setEnglish(false);
        ProxyFixture::TearDown();
    }
};

TEST_F(ProxyWindowsGui, TheProfileWindowRefusesToLeaveAnInvalidProfile)
{
    ServerProfileManager::shared().profiles = {validProfile("a.example", "A"), validProfile("b.example")};
    PreferencesWindowController window;
    window.show();
    EXPECT_EQ(window.profilesTableView->count(), 2);
    EXPECT_EQ(window.profilesTableView->item(1)->text(), QStringLiteral("b.example"));
    EXPECT_FALSE(window.profilesTableView->item(0)->icon().isNull()); // the active profile
    // The added profile becomes the edited one, and it stays invalid until the host and the
    // password are typed further down. The refusals in between rest on that.
    window.addProfile();
    ASSERT_EQ(ServerProfileManager::shared().profiles.size(), 3);
    EXPECT_EQ(window.editingRow(), 2);
    window.addProfile();
    EXPECT_EQ(window.shakeCount(), 1);
    EXPECT_EQ(ServerProfileManager::shared().profiles.size(), 3);
    // A refused row change adds no shake: the count is 1 after the second addProfile() and becomes
    // 2 only with ok().
    EXPECT_FALSE(window.selectRow(0));
    window.ok();
    EXPECT_EQ(window.shakeCount(), 2);
    window.hostTextField->setText("c.example");
    // setText() does not emit textEdited, which Qt keeps for typing by the user, so the signal is
    // sent by hand to make the window take the text over.
    emit window.hostTextField->textEdited("c.example");
    window.passwordTextField->setText("pc");
    emit window.passwordTextField->textEdited("pc");
    EXPECT_TRUE(ServerProfileManager::shared().profiles.at(2).isValid());
    window.duplicateProfile();
    EXPECT_EQ(ServerProfileManager::shared().profiles.size(), 4);
    // The active server is stored by its uuid, so a copy that kept the uuid could not be told from
    // its source.
    EXPECT_NE(ServerProfileManager::shared().profiles.at(3).uuid, ServerProfileManager::shared().profiles.at(2).uuid);
    window.copyCurrentProfileURL2Pasteboard();
    EXPECT_TRUE(QGuiApplication::clipboard()->text().startsWith("ss://"));
    clickRow(window.profilesTableView, 0);
    // Taking row 0 out moves the gap before row 3 up by one, so a.example ends at index 2.
    dropSelectedRows(window.profilesTableView, 3);
    EXPECT_EQ(ServerProfileManager::shared().profiles.at(2).serverHost, QStringLiteral("a.example"));
    int changed = 0;
    // Added just before ok(), so changes announced during the earlier steps do not count, and
    // exactly one notice is expected from ok() itself.
    NotificationCenter::defaultCenter().addObserver(NOTIFY_SERVER_PROFILES_CHANGED, &window,
                                                    [&](const Notification &) { ++changed; });
    window.ok();
    EXPECT_EQ(changed, 1);
    EXPECT_EQ(ProxySettings::shared().serverProfiles()->size(), 4);
}

TEST_F(ProxyWindowsGui, RemovingTheLastProfileSwitchesTheProxyOff)
{
    ServerProfileManager::shared().profiles = {validProfile("a.example")};
    int toggled = 0;
    // Inside the handler the proxy must still read as on: a toggle made there then switches it
    // off, while a proxy already off would be switched on by the same toggle.
    PreferencesWindowController::setLastProfileRemovedHandler([&] {
        ++toggled;
        EXPECT_TRUE(ProxySettings::shared().proxyOn());
    });
    PreferencesWindowController window;
    window.removeProfile();
    EXPECT_TRUE(ServerProfileManager::shared().profiles.isEmpty());
    // The window is never shown, so isVisible() would be false for the box in any case; isHidden()
    // is true only when the box itself was hidden.
    EXPECT_TRUE(window.profileBox->isHidden());
    EXPECT_FALSE(window.removeButton->isEnabled());
    EXPECT_EQ(toggled, 1);
    // The handler is static and holds a reference to toggled, which ends with this test.
    PreferencesWindowController::setLastProfileRemovedHandler({});
}

TEST_F(ProxyWindowsGui, ProfileRowsAreDraggedAndRemovedAsSelected)
{
    for (const char *host : {"a.example", "b.example", "c.example", "d.example", "e.example"})
        ServerProfileManager::shared().profiles << validProfile(host);
    PreferencesWindowController window;
    window.show();
    // Row rectangles and mouse events need a window that is laid out and on the screen, so the
    // clicks wait for the exposure.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QListWidget *list = window.profilesTableView;
    // Row 0 to the gap before row 3 becomes row 2, and stays the edited one.
    clickRow(list, 0);
    dropSelectedRows(list, 3);
    EXPECT_EQ(hosts(), (QStringList{"b.example", "c.example", "a.example", "d.example", "e.example"}));
    EXPECT_EQ(rowTexts(list), hosts());
    EXPECT_EQ(window.editingRow(), 2);
    EXPECT_EQ(window.hostTextField->text(), QStringLiteral("a.example"));
    // Row 4 to the gap before row 1 becomes row 1.
    clickRow(list, 4);
    // A move upwards takes no row from above the gap, so the gap's number is the new index.
    // Together with the downward move before it, this covers both directions.
    dropSelectedRows(list, 1);
    EXPECT_EQ(hosts(), (QStringList{"b.example", "e.example", "c.example", "a.example", "d.example"}));
    // Rows 2 and 4 chosen together go together; row 1 is chosen afterwards.
    clickRow(list, 2);
    clickRow(list, 4, Qt::ControlModifier);
    // Duplicating works on a single profile, so the button is off while two rows are chosen.
    EXPECT_FALSE(window.duplicateProfileButton->isEnabled());
    QTest::mouseClick(window.removeButton, Qt::LeftButton);
    EXPECT_EQ(hosts(), (QStringList{"b.example", "e.example", "a.example"}));
    // Rows 2 and 4 were c.example and d.example. The choice goes to the row above the first one
    // removed, 2 - 1 = 1, which is e.example.
    EXPECT_EQ(window.editingRow(), 1);
    EXPECT_EQ(list->selectedItems().size(), 1);
    // Taking back the only chosen row chooses the last row: remove takes that
    // one, not the row that was being edited.
    clickRow(list, 1, Qt::ControlModifier);
    EXPECT_EQ(list->currentRow(), 2);
    QTest::mouseClick(window.removeButton, Qt::LeftButton);
    EXPECT_EQ(hosts(), (QStringList{"b.example", "e.example"}));
}

TEST_F(ProxyWindowsGui, AnOpenProfileWindowWritesOnlyTheFieldTyped)
{
    ServerProfile a = validProfile("a.example", "A");
    a.password = QStringLiteral("old");
    a.ssrObfs = QStringLiteral("http_simple");
    ServerProfileManager::shared().profiles = {a};
    PreferencesWindowController window;
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ASSERT_EQ(window.editingRow(), 0);
    // While the window is open a feed brings the same server with a new password.
    ImportConfirmation::setAsker([](const ImportConfirmation::Request &, ImportConfirmation::Answer answer) { answer(true); });
    // Only the password differs from a, so the feed's entry counts as the same server and changes
    // profile 0 instead of adding a second one.
    ServerProfile fresh = a;
    fresh.password = QStringLiteral("new");
    const auto feed = Subscribe::create(QStringLiteral("https://feed.example/s"), QStringLiteral("G"), QString(), -1);
    feed->applyFeed(EncodeURLSafeBase64(fresh.shareText()));
    ImportConfirmation::setAsker({});
    ASSERT_EQ(ServerProfileManager::shared().profiles.at(0).password, QStringLiteral("new"));
    // The user goes on typing in the remark.
    window.remarkTextField->setFocus();
    // End puts the cursor behind the A, and Key_B without a modifier types a small b, hence the
    // remark Ab.
    QTest::keyClick(window.remarkTextField, Qt::Key_End);
    QTest::keyClick(window.remarkTextField, Qt::Key_B);
    const ServerProfile &now = ServerProfileManager::shared().profiles.at(0);
    EXPECT_EQ(now.remark, QStringLiteral("Ab"));
    // Had the key press written back what the other fields held when the window opened, the
    // password would be old again.
    EXPECT_EQ(now.password, QStringLiteral("new"));
    EXPECT_EQ(window.profilesTableView->item(0)->text(), QStringLiteral("Ab"));
}

TEST_F(ProxyWindowsGui, SubscriptionRowsAreChosenRemovedAndDraggedTogether)
{
    for (int i = 0; i < 6; ++i)
        SubscribeManager::shared().subscribes << Subscribe::create(QStringLiteral("https://feed.example/%1").arg(i),
                                                                   QStringLiteral("s%1").arg(i), QString(), -1);
    // Built after the list is filled, so its rows are s0 to s5 and a row number equals the number
    // in the name until the first removal.
    SubscribePreferenceWindowController window;
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QListWidget *list = window.SubscribeTableView;
    // Nothing is chosen when the window opens: remove removes nothing.
    QTest::mouseClick(window.DeleteSubscribeBtn, Qt::LeftButton);
    EXPECT_EQ(groups().size(), 6);
    // Rows 1 and 3 go together, then row 0 is chosen.
    clickRow(list, 1);
    clickRow(list, 3, Qt::ControlModifier);
    EXPECT_EQ(list->selectedItems().size(), 2);
    QTest::mouseClick(window.DeleteSubscribeBtn, Qt::LeftButton);
    EXPECT_EQ(groups(), (QStringList{"s0", "s2", "s4", "s5"}));
    // The first removed row was 1, so the row above it is chosen, by the same rule as in the
    // profile window.
    EXPECT_EQ(list->currentRow(), 0);
    EXPECT_EQ(window.FeedTextField->text(), QStringLiteral("https://feed.example/0"));
    // Rows 0 and 1 dragged above row 3 give 2, 0, 1, 3; row 3 dragged above row 0 gives 3, 0, 1, 2.
    clickRow(list, 1, Qt::ShiftModifier);
    // Both dragged rows lie above gap 3, so the block starts at index 3 - 2 = 1: s0, s2, s4, s5
    // becomes s4, s0, s2, s5. The two rows keep their order.
    dropSelectedRows(list, 3);
    EXPECT_EQ(groups(), (QStringList{"s4", "s0", "s2", "s5"}));
    clickRow(list, 3);
    dropSelectedRows(list, 0);
    EXPECT_EQ(groups(), (QStringList{"s5", "s4", "s0", "s2"}));
    EXPECT_EQ(rowTexts(list), groups());
    // The edited subscription is still the one the fields show.
    EXPECT_EQ(window.GroupTextField->text(), window.editingSubscribe()->groupNameText);
    EXPECT_EQ(window.GroupTextField->text(), QStringLiteral("s5"));
    // Dropped below the last row.
    clickRow(list, 0);
    // Gap 4 equals the row count, so the drop aims at the bottom edge of the last row, and s5 ends
    // at index 4 - 1 = 3.
    dropSelectedRows(list, 4);
    EXPECT_EQ(groups(), (QStringList{"s4", "s0", "s2", "s5"}));
    window.onOk();
    QStringList stored;
    // A list that was never stored reads as empty, so a missing write shows up as a failed
    // comparison and not as access to an empty optional.
    const QVariantList array = ProxySettings::shared().subscribes().value_or(QVariantList());
    for (const QVariant &element : array)
        stored << element.toMap().value("group").toString();
    EXPECT_EQ(stored, groups());
}

// A drop lands only between rows: onto the middle of a row, in either
// window, it is refused and the order stays; near the row's edge it is
// taken.
TEST_F(ProxyWindowsGui, ADropOntoTheMiddleOfARowIsRefused)
{
    for (const char *host : {"a.example", "b.example", "c.example", "d.example"})
        ServerProfileManager::shared().profiles << validProfile(host);
    for (int i = 0; i < 4; ++i)
        SubscribeManager::shared().subscribes << Subscribe::create(QStringLiteral("https://feed.example/%1").arg(i),
                                                                   QStringLiteral("s%1").arg(i), QString(), -1);
    PreferencesWindowController profiles;
    SubscribePreferenceWindowController subscriptions;
    // The order column holds hosts or groups as a function, so the same steps can read the current
    // order again after each drop, whichever window is under test.
    const struct
    {
        const char *name;
        QWidget *window;
        QListWidget *list;
        std::function<QStringList()> order;
    } rows[] = {{"profiles", &profiles, profiles.profilesTableView, hosts},
                {"subscriptions", &subscriptions, subscriptions.SubscribeTableView, groups}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        row.window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(row.window));
        const QStringList before = row.order();
        clickRow(row.list, 0);
        // Row 0 is the dragged one, so the targets are the other three rows. The order is read
        // after each refusal, because a drop could be reported as refused and still move a row.
        for (int target : {1, 2, 3}) {
            EXPECT_FALSE(dropSelectedRowsAt(row.list, rowCenter(row.list, target))) << target;
            EXPECT_EQ(row.order(), before);
            EXPECT_EQ(rowTexts(row.list), before);
        }
        // Near the top edge of row 2: the gap above it.
        const QRect third = row.list->visualItemRect(row.list->item(2));
        EXPECT_TRUE(dropSelectedRowsAt(row.list, QPoint(third.center().x(), third.top() + 1)));
        // Row 0 leaves its place above the gap, so gap 2 becomes index 1 and the first two entries
        // change places.
        EXPECT_EQ(row.order(), (QStringList{before.at(1), before.at(0), before.at(2), before.at(3)}));
    }
}

// A feed that adds a server and then changes it twice, and changes a server
// of the list twice: the confirmation lists each server once, with its
// kind, and adding takes the last forms.
TEST_F(ProxyWindowsGui, TheConfirmationListsEachServerOfAFeedOnce)
{
    ServerProfile old = validProfile("old.example", "Old");
    old.ssrObfs = QStringLiteral("http_simple");
    ServerProfile fresh = validProfile("new.example", "New");
    fresh.ssrObfs = QStringLiteral("http_simple");
    ServerProfileManager::shared().profiles = {old};
    // Takes the profile by value, so fresh and old keep their own password, and the links made
    // from one of them differ in nothing else.
    auto withPassword = [](ServerProfile p, const char *password) {
        p.password = QLatin1String(password);
        return p.shareText();
    };
    // Five links for two servers. Read in order, the last form of fresh has the password n3 and
    // the last form of old has o2, which is what the list must hold in the end.
    const QStringList links{withPassword(fresh, "n1"), withPassword(old, "o1"), withPassword(fresh, "n2"),
                            withPassword(fresh, "n3"), withPassword(old, "o2")};
    const std::string feed = EncodeURLSafeBase64(links.join(QLatin1Char('\n'))).toStdString();
    // The handler runs on the server's thread and reads feed by reference. Locals end in reverse
    // order, so feed, declared first, is still there when the server stops.
    Origin origin("127.0.0.1", [&](const httplib::Request &, httplib::Response &res) { res.set_content(feed, "text/plain"); });
    ImportConfirmDialog::install();
    SubscribeManager::shared().subscribes
        << Subscribe::create(QStringLiteral("http://127.0.0.1:%1/feed").arg(origin.port()), "G", QString(), -1);
    SubscribeManager::shared().updateAll();
    QPointer<ImportConfirmDialog> dialog;
    // The dialog appears once the feed has arrived, so the top-level windows are searched until a
    // visible one turns up. The QPointer becomes null should the dialog be deleted later.
    ASSERT_TRUE(testenv::waitUntil([&] {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *d = qobject_cast<ImportConfirmDialog *>(w); d && d->isVisible())
                dialog = d;
        return !dialog.isNull();
    }));
    // Added servers come before changed ones, although old is already in the list. The port 8379
    // is the profile's default, as validProfile() sets none.
    EXPECT_EQ(rowTexts(dialog->list), (QStringList{ProxyWindow::tr2("新增：") + "New (new.example:8379)",
                                                   ProxyWindow::tr2("更新：") + "Old (old.example:8379)"}));
    QPushButton *add = nullptr;
    for (QPushButton *button : dialog->findChildren<QPushButton *>())
        if (button->text() == ProxyWindow::tr2("添加"))
            add = button;
    ASSERT_TRUE(add);
    QTest::mouseClick(add, Qt::LeftButton);
    const QList<ServerProfile> &profiles = ServerProfileManager::shared().profiles;
    ASSERT_EQ(profiles.size(), 2);
    // The changed server keeps its index 0 and the added one is put behind it.
    EXPECT_EQ(profiles.at(0).password, QStringLiteral("o2"));
    EXPECT_EQ(profiles.at(1).password, QStringLiteral("n3"));
    // The asker is process-wide and would still be in place for later tests.
    ImportConfirmation::setAsker({});
}

TEST_F(ProxyWindowsGui, AGroupNameSettledLaterShowsAndIsNotTypedOver)
{
    ServerProfile named = validProfile("g.example");
    named.ssrObfs = QStringLiteral("http_simple");
    named.ssrGroup = QStringLiteral("Late");
    const std::string feed = EncodeURLSafeBase64(named.shareText()).toStdString();
    // Atomic because the test thread sets it while the server's thread polls it.
    std::atomic<bool> answer{false};
    Origin origin("127.0.0.1", [&](const httplib::Request &, httplib::Response &res) {
        // Holds the reply back until the window has been checked in its first state. The wait ends
        // after 2000 rounds of 5 ms, about ten seconds, so a test that fails early does not block
        // for good when Origin's destructor joins its thread.
        for (int i = 0; i < 2000 && !answer; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        res.set_content(feed, "text/plain");
    });
    const QString address = QStringLiteral("http://127.0.0.1:%1/feed").arg(origin.port());
    // No group name and a count still to be found: both come from the feed.
    SubscribeManager::shared().subscribes << Subscribe::create(address, QString(), QString(), 0);
    SubscribePreferenceWindowController window;
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    clickRow(window.SubscribeTableView, 0);
    // Without a group name the row falls back to the feed address; the switch to Late further down
    // shows that the open window follows the subscription.
    EXPECT_EQ(window.SubscribeTableView->item(0)->text(), address);
    EXPECT_EQ(window.GroupTextField->text(), QString());
    EXPECT_EQ(window.MaxCountTextField->text(), QStringLiteral("0"));
    answer = true;
    // Waits for the row and the count together, since checking just one could catch the window
    // between two updates.
    EXPECT_TRUE(testenv::waitUntil([&] {
        return window.SubscribeTableView->item(0)->text() == QLatin1String("Late") &&
               window.MaxCountTextField->text() == QLatin1String("-1");
    }));
    EXPECT_EQ(window.GroupTextField->text(), QStringLiteral("Late"));
    // A key pressed in another field leaves the group name as it is.
    window.TokenTextField->setFocus();
    // A window that wrote its fields as they were on opening would put back the empty group name
    // and the count 0 here.
    QTest::keyClick(window.TokenTextField, Qt::Key_T);
    const Subscribe &s = *SubscribeManager::shared().subscribes.first();
    EXPECT_EQ(s.token, QStringLiteral("t"));
    EXPECT_EQ(s.groupNameText, QStringLiteral("Late"));
    EXPECT_EQ(s.maxCount, -1);
}

TEST_F(ProxyWindowsGui, RefreshingTheServersMenuLeavesNoItemBehind)
{
    ServerProfile grouped = validProfile("g.example");
    grouped.ssrGroup = QStringLiteral("G");
    ServerProfile other = validProfile("h.example");
    other.ssrGroup = QStringLiteral("H");
    ServerProfileManager::shared().profiles = {validProfile("a.example"), grouped, other, validProfile("b.example")};
    ProxyMenuActions menu;
    QMenu *servers = menu.serversMenuItem->menu();
    menu.refreshServersMenu();
    // findChildren() counts the actions the menu owns, including those taken out of it but not
    // deleted, which actions() would not list. The count after one refresh is the base for the
    // twenty that follow.
    const qsizetype items = servers->findChildren<QAction *>().size();
    for (int i = 0; i < 20; ++i)
        menu.refreshServersMenu();
    EXPECT_EQ(servers->findChildren<QAction *>().size(), items);
    // One submenu for each of the groups G and H. A submenu left over from an earlier refresh
    // would still be a child of the menu and raise the number.
    EXPECT_EQ(servers->findChildren<QMenu *>().size(), 2);
}

TEST_F(ProxyWindowsGui, SubscriptionsNeedAnHttpFeedBeforeOk)
{
    EXPECT_TRUE(SubscribePreferenceWindowController::feedAddressPasses("see https://"));
    EXPECT_FALSE(SubscribePreferenceWindowController::feedAddressPasses("ftp://feed.example"));
    SubscribePreferenceWindowController window;
    EXPECT_FALSE(window.DeleteSubscribeBtn->isEnabled());
    window.onAdd();
    // The new subscription has no address yet, so OK shakes the window and stores nothing; the
    // second onOk() has to succeed with the same row.
    window.onOk();
    EXPECT_EQ(window.shakeCount(), 1);
    window.FeedTextField->setText("https://feed.example/s");
    emit window.FeedTextField->textEdited("https://feed.example/s");
    window.onOk();
    ASSERT_EQ(ProxySettings::shared().subscribes()->size(), 1);
    EXPECT_EQ(ProxySettings::shared().subscribes()->first().toMap().value("feed").toString(),
              QStringLiteral("https://feed.example/s"));
}

TEST_F(ProxyWindowsGui, NetworkServicesOkSwitchesOffThenStoresTheChoice)
{
    // /bin/true ignores its arguments and ends with 0, so the calls to the tool succeed without
    // touching the desktop's proxy settings.
    ProxyConfHelper::setToolPath(QStringLiteral("/bin/true"));
    ProxyPreferencesController window;
    // Row 0 is ticked below, which needs at least one service in the list.
    ASSERT_FALSE(window.networkServices.isEmpty());
    window.autoConfigCheckBox->setChecked(false);
    window.setRowTicked(0, true);
    int posted = 0;
    NotificationCenter::defaultCenter().addObserver(NOTIFY_ADV_PROXY_CONF_CHANGED, &window,
                                                    [&](const Notification &) { ++posted; });
    window.ok();
    EXPECT_FALSE(ProxySettings::shared().autoConfigureNetworkServices());
    // One ticked row gives one stored service, whatever number of services the machine has.
    EXPECT_EQ(ProxySettings::shared().proxy4NetworkServices()->size(), 1);
    EXPECT_EQ(posted, 1);
    ProxyConfHelper::setToolPath(QString());
}

TEST_F(ProxyWindowsGui, UserRulesOkSavesAndRegenerates)
{
    UserRulesController window;
    EXPECT_TRUE(window.userRulesView->toPlainText().contains("Adblock Plus"));
    window.userRulesView->setPlainText("||rules.example\n");
    // Saves the rules, builds the PAC file again and posts the notice, all before it returns, so
    // the checks need no wait.
    window.didOK();
    EXPECT_TRUE(noticeTitles().contains(ProxyTexts::text("PAC has been updated by User Rules.")));
    // Read back from the disk, because the notice alone does not show that the new rule reached
    // the PAC file.
    QFile pac(PACRules::pacFile());
    ASSERT_TRUE(pac.open(QIODevice::ReadOnly));
    EXPECT_TRUE(pac.readAll().contains("||rules.example"));
}

TEST_F(ProxyWindowsGui, TheQrWindowShowsACodeTheScannerReadsBack)
{
    ServerProfile p = validProfile("qr.example", "QR");
    p.ssrObfs = "tls1.2_ticket_auth";
    // The long parameter lengthens the link and makes the code dense. The image stays at 250 by
    // 250, so fewer pixels are left for each module, which makes this a harder case for the
    // scanner.
    p.ssrObfsParam = QString(200, 'x');
    TRQQRCodeWindowController window;
    window.setQrCode(p.shareText());
    window.setTitleText(p.displayTitle());
    window.show();
    EXPECT_EQ(window.shownImage().size(), QSize(250, 250));
    // The scanner gets a picture of the whole window, so it must find the code next to the title
    // and the buttons, as it would on a screen.
    const QStringList texts = decodeQRCodes(window.grab().toImage());
    ASSERT_EQ(texts.size(), 1);
    EXPECT_EQ(texts.first(), p.shareText());
    EXPECT_EQ(proxyLinksOf({texts.first(), "SS://x", "http://x"}).size(), 1);
    // Made and read by the QR modules, loaded with the first code.
    EXPECT_TRUE(ModuleLoader::isLoaded(QStringLiteral("velto_qrcode")));
    EXPECT_TRUE(ModuleLoader::isLoaded(QStringLiteral("velto_qrscan")));
    EXPECT_TRUE(testenv::isMapped(QStringLiteral("libZXing")));
    window.copyQRCode();
    EXPECT_FALSE(QGuiApplication::clipboard()->image().isNull());
}

TEST_F(ProxyWindowsGui, AdvancedSettingsRefuseNonLoopbackUnlessAllowed)
{
    int posted = 0;
    {
        AdvPreferencesWindowController window;
        NotificationCenter::defaultCenter().addObserver(NOTIFY_ADV_CONF_CHANGED, &window,
                                                        [&](const Notification &) { ++posted; });
        window.socksAddress->setText("0.0.0.0");
        // A refused store() leaves the setting as it was, here at the default 127.0.0.1. The same
        // address passes once the box is ticked.
        EXPECT_FALSE(window.store());
        EXPECT_EQ(ProxySettings::shared().socks5ListenAddress(), QStringLiteral("127.0.0.1"));
        window.beyondLoopback->setChecked(true);
        EXPECT_TRUE(window.store());
        EXPECT_EQ(ProxySettings::shared().socks5ListenAddress(), QStringLiteral("0.0.0.0"));
        window.pacAddress->setText("192.168.1.2");
        // The box is still ticked and the PAC address is refused all the same: the box lets the
        // SOCKS address beyond loopback, not this one.
        EXPECT_FALSE(window.store());
        window.gfwListUrl->setText("file:///etc/passwd");
        EXPECT_FALSE(window.store());
        EXPECT_EQ(ProxySettings::shared().gfwListUrl(), QString());
        window.show();
        window.close();
    }
    // Four calls of store(), one of them successful, and the closing of the window give a single
    // notice between them.
    EXPECT_EQ(posted, 1);
    HTTPPreferencesWindowController http;
    http.httpAddress->setText("example.com");
    EXPECT_FALSE(http.store());
    // An IPv6 loopback literal passes without further leave, while the host name before it is
    // refused, although it is no numeric address beyond loopback.
    http.httpAddress->setText("::1");
    EXPECT_TRUE(http.store());
}

// Every proxy window, opened as its menu action opens it.
std::vector<std::pair<const char *, std::function<QWidget *()>>> windows()
{
    return {
        {"servers", [] { return new PreferencesWindowController; }},
        {"subscriptions", [] {
             // The feed address shows whole in its field.
             auto *w = new SubscribePreferenceWindowController;
             // The window opens with no row chosen, and its fields would then hold no address to
             // measure.
             w->SubscribeTableView->chooseAlone(0);
             return w;
         }},
        {"network services", [] { return new ProxyPreferencesController; }},
        {"user rules", [] { return new UserRulesController; }},
        {"qr", [] {
             auto *w = new TRQQRCodeWindowController;
             w->setQrCode(validProfile("qr.example").shareText());
             w->setTitleText(validProfile("qr.example", "Tokyo 01").displayTitle());
             return w;
         }},
        {"advanced", [] { return new AdvPreferencesWindowController; }},
        {"http", [] { return new HTTPPreferencesWindowController; }},
        {"import", [] {
             return new ImportConfirmDialog({QStringLiteral("url"), {validProfile("a.example", "A")}, {validProfile("b.example")}});
         }},
        {"import from a feed", [] {
             // The same dialog with a whole feed address as its source, a longer text than in the
             // entry before and so more easily cut off.
             return new ImportConfirmDialog({SubscribeManager::shared().subscribes.first()->subscribeFeed,
                                             {validProfile("a.example", "A")}, {validProfile("b.example")}});
         }},
    };
}

TEST_F(ProxyWindowsGui, NoTextIsCutOffAndEnglishHasNoHanCharacters)
{
    // The Han characters in the names are there on purpose: they must survive the English pass as
    // data without failing it.
    ServerProfileManager::shared().profiles = {validProfile("a.example", "东京 01"), validProfile("b.example")};
    SubscribeManager::shared().subscribes << Subscribe::create(QStringLiteral("https://feed.example.net/s/abc"),
                                                               QStringLiteral("订阅 A"), QStringLiteral("t0ken"), -1);
    for (const bool english : {false, true}) {
        // Set before the windows are opened, so that they are built in this language.
        ProxyTexts::setEnglish(english);
        for (const auto &[name, open] : windows()) {
            SCOPED_TRACE(std::string(name) + (english ? " en" : " zh"));
            // Owned by the loop, so a window is deleted before the next one opens.
            std::unique_ptr<QWidget> window(open());
            window->show();
            // The layout has to settle first, or the texts would be measured against sizes that
            // are not final.
            QApplication::processEvents();
            const QList<renderprobe::Misfit> misfits = renderprobe::clippedTexts(window.get());
            EXPECT_TRUE(misfits.isEmpty()) << renderprobe::join(misfits).toStdString();
            if (!english)
                continue;
            // Profile names are data; every other text must be English.
            for (const renderprobe::ShownText &shown : renderprobe::shownTexts(window.get(), [](const QWidget *w) {
                     return qobject_cast<const QListWidget *>(w) != nullptr || qobject_cast<const QLineEdit *>(w) != nullptr;
                 }))
                EXPECT_FALSE(renderprobe::hasHan(shown.text)) << shown.text.toStdString();
        }
    }
}

TEST_F(ProxyWindowsGui, TheMenuFollowsModesAndServers)
{
    ProxyConfHelper::setToolPath(QStringLiteral("/bin/true"));
    ServerProfile grouped = validProfile("g.example");
    grouped.ssrGroup = "G";
    ServerProfileManager::shared().profiles = {validProfile("a.example", "A"), grouped};
    // While this is set, the menu shows servers without a ping result by name only; it is cleared
    // further down to see the other form.
    noPingTestYet = true; // no ping test yet in this process
    ProxyMenuActions menu;
    menu.selectACLBackCHNMode();
    // An ACL choice is stored as the mode whiteList plus a file name, and the file name is what
    // tells the choices apart. Leaving for PAC mode therefore has to empty it, as checked below.
    EXPECT_EQ(*ProxySettings::shared().proxyRunningMode(), QStringLiteral("whiteList"));
    EXPECT_EQ(*ProxySettings::shared().aclFileName(), QStringLiteral("backchn.acl"));
    EXPECT_TRUE(menu.ACLModeMenuItem->isChecked());
    EXPECT_TRUE(menu.ACLBackChinaMenuItem->isChecked());
    menu.selectPACMode();
    EXPECT_EQ(*ProxySettings::shared().aclFileName(), QString());
    EXPECT_TRUE(menu.autoModeMenuItem->isChecked());
    EXPECT_FALSE(menu.ACLModeMenuItem->isChecked());
    EXPECT_EQ(menu.serversMenuItem->text(), QStringLiteral("A"));
    // The number is the profile's index in the shared list, not its place in the menu, where this
    // profile sits in the submenu of its group.
    menu.selectServer(1);
    EXPECT_EQ(*ProxySettings::shared().activeServerProfileId(), grouped.uuid);
    EXPECT_EQ(menu.serversMenuItem->text(), QStringLiteral("g.example"));
    const QList<QAction *> items = menu.serversMenuItem->menu()->actions();
    EXPECT_EQ(items.at(0)->text(), QStringLiteral("A (a.example:8379)"));
    EXPECT_EQ(items.at(1)->text(), QStringLiteral("G"));
    // The group's entry is checked because the active server is inside it.
    EXPECT_TRUE(items.at(1)->isChecked());
    noPingTestYet = false;
    menu.refreshServersMenu();
    // No ping has run, so the server has no result, and with the flag cleared that is shown as
    // failed.
    EXPECT_EQ(menu.serversMenuItem->menu()->actions().at(0)->text(), QStringLiteral("A (a.example:8379)  - failed"));
    menu.toggleConnectAtLaunch();
    EXPECT_TRUE(menu.connectAtLaunchMenuItem->isChecked());
    menu.showQRCodeForCurrentServer();
    ASSERT_TRUE(menu.qrcodeWinCtrl);
    EXPECT_EQ(menu.qrcodeWinCtrl->titleTextField->text(), QStringLiteral("g.example:8379"));
    menu.editServerPreferences();
    // The second call replaces the window. A QPointer turns null when the first one is deleted,
    // whereas a plain pointer could equal the new window if its memory were used again.
    QPointer<PreferencesWindowController> first = menu.preferencesWinCtrl;
    menu.editServerPreferences();
    EXPECT_NE(menu.preferencesWinCtrl, first);
    int found = 0;
    // Ties the observer to this scope, so the notice cannot reach found after the test.
    // addObserver() takes a pointer to a non-const object, hence the cast.
    const QObject context;
    NotificationCenter::defaultCenter().addObserver(NOTIFY_FOUND_SS_URL, const_cast<QObject *>(&context),
                                                    [&](const Notification &) { ++found; });
    menu.handleURLEvent(QStringLiteral("not a url at all"));
    menu.handleURLEvent(QString());
    EXPECT_EQ(found, 0);
    // An ordinary web address is passed on as well: this step asks whether the text is a URL, not
    // whether it is a proxy link.
    menu.handleURLEvent(QStringLiteral("https://example.com/page"));
    EXPECT_EQ(found, 1);
    ProxyConfHelper::setToolPath(QString());
}

// Searches depth first, an entry before its submenu, and returns the first match or null. The
// source is the English key, which is translated before the comparison, so the search works in
// either language.
QAction *actionTitled(QMenu *menu, const char *source)
{
    for (QAction *action : menu->actions()) {
        if (action->text() == ProxyTexts::text(source))
            return action;
        if (action->menu())
            if (QAction *inner = actionTitled(action->menu(), source))
                return inner;
    }
    return nullptr;
}

// QIcon has no comparison by content, so icons are drawn at 22 by 22 and compared as pixels.
QImage iconImage(const QIcon &icon) { return icon.pixmap(22, 22).toImage(); }

TEST_F(ProxyWindowsGui, TheStatusItemShowsTheModeOfARunningProxy)
{
    ProxyConfHelper::setToolPath(QStringLiteral("/bin/true"));
    AgentControl::shared().setBackend(AgentControl::Backend::supervisor);
    // /bin/sleep takes the place of the proxy programs, so a mode action that starts an agent
    // launches no real proxy.
    LaunchAgentUtils::setProgramsForTesting("/bin/sleep", "/bin/sleep");
    QSystemTrayIcon tray;
    ProxyMenuActions menu;
    // The menu keeps a plain pointer. tray is declared before menu and so is destroyed after it.
    menu.statusItem = &tray;
    menu.refreshMainMenu();
    const QImage disabled = iconImage(QIcon(QStringLiteral(":/proxy/images/menu_icon_disabled.svg")));
    // A missing image would give null pictures on both sides, and those compare equal.
    ASSERT_FALSE(disabled.isNull());
    EXPECT_EQ(iconImage(tray.icon()), disabled);
    const struct
    {
        const char *item;
        const char *image;
    } rows[] = {{"PAC Auto Mode", "menu_icon_pac"},     {"Global Mode", "menu_icon_global"},
                {"Manual Mode", "menu_icon_manual"},    {"White List Mode", "menu_icon_white"},
                {"Proxy Back China", "menu_icon_acl"}};
    ProxySettings::shared().setProxyOn(true);
    for (const auto &row : rows) {
        SCOPED_TRACE(row.item);
        QAction *item = actionTitled(menu.statusMenu(), row.item);
        ASSERT_TRUE(item);
        // The icon must change within the trigger itself, as no events are processed before it is
        // read.
        item->trigger();
        const QIcon expected(QStringLiteral(":/proxy/images/") + QLatin1String(row.image) + QStringLiteral(".svg"));
        EXPECT_EQ(iconImage(tray.icon()), iconImage(expected));
        EXPECT_TRUE(tray.icon().isMask());
    }
    menu.toggleRunningMenuItem->trigger();
    EXPECT_FALSE(ProxySettings::shared().proxyOn());
    EXPECT_EQ(iconImage(tray.icon()), disabled);
    // Ends what the mode actions may have started while the substitute programs are still set,
    // before their paths are put back.
    AgentControl::shared().stopAll();
    LaunchAgentUtils::setProgramsForTesting(QString(), QString());
    ProxyConfHelper::setToolPath(QString());
}

TEST_F(ProxyWindowsGui, FeedbackAboutAndExportFromTheMenu)
{
    DeploymentSettings::shared().setValues({{"proxy_issue_page_url", "https://issues.example/velto"}});
    ServerProfileManager::shared().profiles = {validProfile("a.example", "A")};
    ProxyMenuActions menu;
    QStringList events;
    // Records the address and opens no browser. Notices go into the same list, so their order
    // relative to the openings can be checked.
    menu.openUrl = [&](const QString &url) { events << QStringLiteral("open ") + url; };
    // Takes the place of the fixture's presenter, so noticeTitles() gets nothing in this test. The
    // fixture's TearDown() removes it.
    UserNotice::setPresenter([&](const QString &title, const QString &, const QString &) { events << title; });

    actionTitled(menu.statusMenu(), "Feedback...")->trigger();
    EXPECT_EQ(events, QStringList{QStringLiteral("open https://issues.example/velto")});

    actionTitled(menu.statusMenu(), "About")->trigger();
    ASSERT_TRUE(menu.aboutPanel);
    EXPECT_TRUE(menu.aboutPanel->isVisible());
    // A modal panel run in its own event loop would hold up trigger(), and the checks could not
    // look at it while it is open.
    EXPECT_FALSE(menu.aboutPanel->isModal());
    auto *about = qobject_cast<QMessageBox *>(menu.aboutPanel.data());
    ASSERT_TRUE(about);
    EXPECT_TRUE(about->text().contains(QApplication::applicationDisplayName()));
    about->close();

    events.clear();
    const QString target = home() + QStringLiteral("/exports/servers.json");
    QDir().mkpath(home() + QStringLiteral("/exports"));
    // Stands for the file dialog, which would wait for a user.
    menu.chooseExportFile = [&] { return target; };
    actionTitled(menu.statusMenu(), "Export All Server Profiles...")->trigger();
    EXPECT_TRUE(QFile::exists(target));
    // The folder is opened first and the notice of success follows; comparing the whole list also
    // rules out further events.
    EXPECT_EQ(events, (QStringList{QStringLiteral("open ") + QUrl::fromLocalFile(home() + QStringLiteral("/exports")).toString(),
                                   ProxyTexts::text("Export Server Profile succeed!")}));
    DeploymentSettings::shared().setValues({});
}

// The release file's text is shown as it is: no markup, no links.
TEST_F(ProxyWindowsGui, TheUpdateAlertShowsTheReleaseTextAsPlainText)
{
    httplib::Server server;
    // The XML entities turn into real tags when the file is parsed, so the version reaches the
    // alert as an anchor element. The tags must then be readable in the text and not be rendered.
    const QByteArray plist = R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
<key>CFBundleShortVersionString</key><string>&lt;a href="https://evil.example/"&gt;99.0&lt;/a&gt;</string>
<key>CFBundleVersion</key><string>&lt;b&gt;7&lt;/b&gt;</string>
</dict></plist>)";
    server.Get("/release.plist", [&](const httplib::Request &, httplib::Response &r) {
        r.set_content(plist.toStdString(), "application/xml");
    });
    const int port = server.bind_to_any_port("127.0.0.1");
    // Served from a thread of its own, since the test's thread sits in the alert's event loop.
    std::thread thread([&] { server.listen_after_bind(); });
    DeploymentSettings::shared().setValues(
        {{"proxy_release_info_url", QStringLiteral("http://127.0.0.1:%1/release.plist").arg(port).toStdString()}});
    ProxyMenuActions menu;
    menu.openUrl = [](const QString &) {};
    bool seen = false;
    QString shown;
    // The start values of format and links are the unwanted ones, so the checks fail if the label
    // is never found.
    Qt::TextFormat format = Qt::RichText;
    bool links = true;
    QTimer poll;
    // The alert is modal and holds up its caller until it is closed, so a timer running inside its
    // event loop reads the text and then clicks a button.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box)
            return;
        // The object name QMessageBox gives the label of its informative text, which has no public
        // accessor as a widget.
        if (auto *label = box->findChild<QLabel *>(QStringLiteral("qt_msgbox_informativelabel"))) {
            shown = label->text();
            format = label->textFormat();
            links = label->openExternalLinks();
        }
        seen = true;
        box->buttons().first()->click();
    });
    poll.start(20);
    actionTitled(menu.statusMenu(), "Check for Updates...")->trigger();
    EXPECT_TRUE(testenv::waitUntil([&] { return seen; }, 20000));
    poll.stop();
    // listen_after_bind() returns only after stop(), so a join() before it would wait for ever.
    server.stop();
    thread.join();
    DeploymentSettings::shared().setValues({});
    EXPECT_TRUE(shown.contains(QStringLiteral("<a href=\"https://evil.example/\">99.0</a>"))) << shown.toStdString();
    EXPECT_EQ(format, Qt::PlainText);
    EXPECT_FALSE(links);
}

} // namespace
