/*
 * Runs the route chooser against a queue of echoes that the test answers by hand, so each answer's
 * effect can be seen alone. A test creates FakeEchoes first, sets modelList, and calls
 * reloadItems(), which builds the rows and starts a round; answer() then feeds the oldest open
 * echo and may cause the next to be asked. The last answer of a round sets the width and reports
 * the new frame. Showing the view in a popover starts a round too.
 */
#include "GuiFixture.h"
#include "RenderProbe.h"

#include "Colors.h"
#include "Popover.h"
#include "PopoverBGView.h"
#include "TrackingButton.h"
#include "VPNRouteListVC.h"

#include <QFontMetricsF>

#include <cmath>
#include <deque>

namespace {

VPNRouteItemModel route(qint64 id, const QString &name, const QString &ip = QStringLiteral("192.0.2.1"))
{
    VPNRouteItemModel r;
    r.id = id;
    r.name = name;
    r.ip = ip;
    r.flag_name = QStringLiteral("hk");
    return r;
}

VPNRouteListModel list(std::vector<VPNRouteItemModel> routes)
{
    VPNRouteListModel m;
    m.routeList = std::move(routes);
    return m;
}

// Echoes answered by the test: each asked echo waits until answered.
class FakeEchoes
{
public:
    struct Asked
    {
        QString ip;
        VPNRouteListVC::Answer answer;
    };

    FakeEchoes()
    {
        // The pinger is set on the class and so is shared by every chooser; the lambda holds this,
        // which is why the destructor takes it out again.
        VPNRouteListVC::setPinger([this](const QString &ip, double timeout, QObject *, VPNRouteListVC::Answer answer) {
            EXPECT_EQ(timeout, 1.0);
            asked.push_back({ip, std::move(answer)});
        });
    }
    ~FakeEchoes() { VPNRouteListVC::setPinger({}); }

    // Answers the oldest open echo.
    void answer(std::optional<double> ms)
    {
        ASSERT_FALSE(asked.empty());
        // Taken out of the queue before it is called, because the callback can ask the next echo
        // at once and push onto the same queue.
        Asked a = std::move(asked.front());
        asked.pop_front();
        a.answer(ms, QString());
    }

    std::deque<Asked> asked;
};

using RouteChooserGui = GuiFixture;

QStringList titles(VPNRouteListVC &chooser)
{
    QStringList out;
    for (TrackingButton *row : chooser.itemViews)
        out << row->text();
    return out;
}

TEST_F(RouteChooserGui, RowsShowTheRoutesTopToBottomAndTheWidestTitleSetsTheWidth)
{
    FakeEchoes echoes;
    VPNRouteListVC chooser;
    std::optional<QRect> told;
    chooser.updateFrameBlock = [&](const QRect &frame) { told = frame; };
    // Without a list the view is three rows high and nothing is probed.
    chooser.reloadItems();
    // 96 is three rows of 32, the height a single row has in the next test.
    EXPECT_EQ(chooser.view()->height(), 96);
    EXPECT_TRUE(echoes.asked.empty());

    chooser.modelList = list({route(1, QStringLiteral("HK")), route(2, QStringLiteral("A much longer route name")),
                              route(3, QStringLiteral("JP"))});
    chooser.reloadItems();
    EXPECT_EQ(chooser.view()->height(), 96);
    ASSERT_EQ(chooser.itemViews.size(), 3);
    EXPECT_LT(chooser.itemViews[0]->y(), chooser.itemViews[1]->y());
    EXPECT_EQ(VPNRouteListVC::tagOf(chooser.itemViews[1]), 2);
    EXPECT_EQ(titles(chooser), QStringList({"  HK", "  A much longer route name", "  JP"}));

    // One echo at a time, in list order.
    ASSERT_EQ(echoes.asked.size(), 1u);
    // Times are cut to whole milliseconds, 12.7 to 12 and 230.2 to 230, and an echo without a time
    // leaves the title bare.
    echoes.answer(12.7);
    ASSERT_EQ(echoes.asked.size(), 1u);
    echoes.answer(std::nullopt);
    // Two of three echoes are answered, so the frame is not reported yet.
    EXPECT_FALSE(told);
    echoes.answer(230.2);
    EXPECT_EQ(titles(chooser), QStringList({"  HK(12ms)", "  A much longer route name", "  JP(230ms)"}));

    // The second route got no time, yet its bare title is still wider than the others with theirs.
    // The width is rounded up, and the rows and the frame add 8 to it.
    const qreal widest =
        std::ceil(QFontMetricsF(chooser.itemViews[1]->font()).horizontalAdvance(QStringLiteral("  A much longer route name")));
    EXPECT_EQ(chooser.maxContentW, widest);
    ASSERT_TRUE(told);
    EXPECT_EQ(told->width(), int(widest + 8));
    for (TrackingButton *row : chooser.itemViews)
        EXPECT_EQ(row->width(), int(widest + 8));
    EXPECT_TRUE(chooser.pingWidthList.empty());
}

TEST_F(RouteChooserGui, AShorterListRemovesSurplusRowsAndAnOlderRoundIsDropped)
{
    FakeEchoes echoes;
    VPNRouteListVC chooser;
    int told = 0;
    chooser.updateFrameBlock = [&](const QRect &) { ++told; };
    chooser.modelList = list({route(1, QStringLiteral("HK")), route(2, QStringLiteral("SG")), route(3, QStringLiteral("JP"))});
    chooser.reloadItems();
    ASSERT_EQ(echoes.asked.size(), 1u);
    // Keeps the first round's callback and empties the queue, so what is asked next belongs to the
    // second round.
    FakeEchoes::Asked stale = std::move(echoes.asked.front());
    echoes.asked.clear();

    chooser.modelList = list({route(7, QStringLiteral("US"))});
    chooser.reloadItems();
    EXPECT_EQ(chooser.itemViews.size(), 1);
    // Counts real child widgets as well: a surplus row still parented to the view while it waits
    // for deletion would show up here.
    EXPECT_EQ(chooser.view()->findChildren<TrackingButton *>().size(), 1);
    EXPECT_EQ(chooser.view()->height(), 32);

    // The first round's answer comes late: dropped.
    stale.answer(5.0, QString());
    EXPECT_EQ(titles(chooser), QStringList({"  US"}));
    // The late answer must not start another echo either; the one open is the second round's.
    ASSERT_EQ(echoes.asked.size(), 1u);
    EXPECT_EQ(told, 0);
    echoes.answer(40.0);
    EXPECT_EQ(titles(chooser), QStringList({"  US(40ms)"}));
    EXPECT_EQ(told, 1);

    // An empty list: no rows, no height, no echo.
    chooser.modelList = list({});
    chooser.reloadItems();
    // An empty list gives height 0, unlike a missing list, which keeps the height of three rows.
    EXPECT_EQ(chooser.view()->height(), 0);
    EXPECT_TRUE(chooser.itemViews.isEmpty());
    EXPECT_TRUE(echoes.asked.empty());
}

TEST_F(RouteChooserGui, ClicksTellTheOwnerAndMoveTheChosenColour)
{
    FakeEchoes echoes;
    VPNRouteListVC chooser;
    std::vector<qint64> clicked;
    chooser.itemActionBlock = [&](const VPNRouteItemModel &r) { clicked.push_back(r.id); };
    chooser.modelList = list({route(1, QStringLiteral("HK")), route(2, QStringLiteral("SG"))});
    chooser.reloadItems();
    const QColor orange = colorFromHexString(QStringLiteral("#FF883E"), 1);
    const QColor grey = colorFromHexString(QStringLiteral("#D1D1D1"), 1);

    chooser.rowFor(1)->click();
    EXPECT_EQ(chooser.currentModel->id, 1);
    EXPECT_EQ(chooser.rowFor(1)->flatTitleColor(), orange);

    chooser.rowFor(2)->click();
    EXPECT_EQ(chooser.currentModel->id, 2);
    EXPECT_EQ(chooser.rowFor(1)->flatTitleColor(), grey);
    EXPECT_EQ(chooser.rowFor(2)->flatTitleColor(), orange);

    // The chosen row again: the owner hears of it, no colour moves.
    chooser.rowFor(1)->setTitleColor(Qt::red);
    // Red is neither the chosen nor the plain colour, so any recolouring of the first row would be
    // seen.
    chooser.rowFor(2)->click();
    EXPECT_EQ(clicked, (std::vector<qint64>{1, 2, 2}));
    EXPECT_EQ(chooser.rowFor(1)->flatTitleColor(), QColor(Qt::red));
    EXPECT_EQ(chooser.rowFor(2)->flatTitleColor(), orange);

    // Hover colours only rows other than the chosen one.
    chooser.rowFor(1)->trackingClosure(QEvent::Enter);
    EXPECT_EQ(chooser.rowFor(1)->flatTitleColor(), orange);
    // Leaving puts the plain colour back, but on the chosen row it must change nothing.
    chooser.rowFor(1)->trackingClosure(QEvent::Leave);
    EXPECT_EQ(chooser.rowFor(1)->flatTitleColor(), grey);
    chooser.rowFor(2)->trackingClosure(QEvent::Leave);
    EXPECT_EQ(chooser.rowFor(2)->flatTitleColor(), orange);
}

TEST_F(RouteChooserGui, ShowingInAPopoverStartsARoundAndKeepsOneStrip)
{
    FakeEchoes echoes;
    auto *chooser = new VPNRouteListVC;
    chooser->modelList = list({route(1, QStringLiteral("HK"))});
    chooser->reloadItems();
    // Ends the round that reloadItems() began, so the echo counted inside the loop can come only
    // from show().
    echoes.answer(3.0);
    Popover popover;
    popover.frameColor = Qt::white;
    popover.setContentView(chooser->view());
    for (int i = 0; i < 3; ++i) {
        popover.show(QRect(host->mapToGlobal(QPoint(400, 30)), QSize(50, 17)), 1);
        ASSERT_EQ(echoes.asked.size(), 1u) << i;
        echoes.answer(4.0);
        popover.hide();
    }
    EXPECT_EQ(popover.findChildren<QWidget *>(QStringLiteral("popoverStrip")).size(), 1);
    delete chooser;
}

} // namespace
