/*
 * Draws the connection ring into images and samples single pixels to see whether the blue arc lies
 * over the pale track, then drives the mode page and the switch panel and reads back their widget
 * state. Both suites are aliases of one fixture, which supplies the host widget and settle(). A
 * ring test shows the view, calls closeConnect() to attach the arc, and may move the stroke end by
 * hand before rendering again.
 */
#include "GuiFixture.h"
#include "RenderProbe.h"

#include "Colors.h"
#include "VPNAnimationView.h"
#include "ZKModeVC.h"

#include <QLabel>
#include <QVariantAnimation>

namespace {

using RingGui = GuiFixture;

// children() lists direct children only, so an arc layer nested deeper would not be counted.
int arcLayersOn(const VPNAnimationView &ring)
{
    int count = 0;
    for (QObject *child : ring.children())
        if (qobject_cast<VPNArcLayer *>(child))
            ++count;
    return count;
}

// The tolerance bounds the sum of the three channel differences, not each one. The pale track and
// the blue arc differ by 198 + 86 + 0 = 284, so even the looser 80 cannot confuse them.
bool near(const QColor &a, const QColor &b, int tolerance = 40)
{
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue()) <= tolerance;
}

TEST_F(RingGui, TrackAndArcGeometryFollowTheSmallerSide)
{
    struct Row
    {
        QSizeF size;
        QRectF track;
        QPointF centre;
        qreal radius;
    };
    // The track is inset by 1 on each side and the radius is half the smaller side less 1: for 200
    // x 120 that gives 198 x 118 and 60 - 1 = 59.
    const Row rows[] = {
        {{192, 192}, {1, 1, 190, 190}, {96, 96}, 95},
        {{200, 120}, {1, 1, 198, 118}, {100, 60}, 59},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.size.width());
        EXPECT_EQ(VPNAnimationView::trackRect(row.size), row.track);
        EXPECT_EQ(VPNAnimationView::arcCentre(row.size), row.centre);
        EXPECT_EQ(VPNAnimationView::arcRadius(row.size), row.radius);
    }
}

TEST_F(RingGui, TheArcIsDrawnOverTheTrackAndLeavesWhenTheUnwindingEnds)
{
    VPNAnimationView ring(host);
    ring.setGeometry(0, 0, 192, 192);
    ring.animationDuration = 0.2;
    ring.show();
    const QColor track = colorFromHexString(QStringLiteral("#E8F5FF"), 1);
    const QColor arc = colorFromHexString(QStringLiteral("#229FFF"), 1);

    // Idle: the pale track at the top of the circle, nothing blue.
    QImage idle = renderprobe::render(&ring);
    EXPECT_TRUE(near(QColor(idle.pixel(96, 1)), track)) << QColor(idle.pixel(96, 1)).name().toStdString();

    ring.closeConnect();
    ASSERT_TRUE(ring.isConnectlayerAttached());
    QImage full = renderprobe::render(&ring);
    // A full circle: blue at the top, the bottom, the left and the right.
    for (const QPoint p : {QPoint(96, 1), QPoint(96, 190), QPoint(1, 96), QPoint(190, 96)})
        EXPECT_TRUE(near(QColor(full.pixel(p)), arc, 80)) << p.x() << "," << p.y() << " "
                                                            << QColor(full.pixel(p)).name().toStdString();

    // Half way the arc has left the circle's left half (it unwinds back to
    // its start at the top, turning clockwise).
    ring.connectlayer()->setStrokeEnd(0.5);
    QImage half = renderprobe::render(&ring);
    EXPECT_TRUE(near(QColor(half.pixel(190, 96)), arc, 80));
    EXPECT_FALSE(near(QColor(half.pixel(1, 96)), arc, 80));

    // The macro runs the event loop while it polls, which lets the animation advance to its end
    // and detach the arc.
    QTRY_VERIFY_WITH_TIMEOUT(!ring.isConnectlayerAttached(), 3000);
    QImage after = renderprobe::render(&ring);
    EXPECT_TRUE(near(QColor(after.pixel(96, 1)), track));
    EXPECT_TRUE(near(QColor(after.pixel(190, 96)), track));
}

TEST_F(RingGui, StartingTwiceLeavesOneArcAndOneRunningUnwinding)
{
    VPNAnimationView ring(host);
    ring.setGeometry(0, 0, 192, 192);
    ring.show();
    ring.closeConnect();
    QVariantAnimation *first = ring.runningAnimation();
    // Moves the arc off its full length, so the later check for 1.0 can pass only if the second
    // closeConnect() resets it.
    ring.connectlayer()->setStrokeEnd(0.3);
    ring.closeConnect();
    EXPECT_EQ(arcLayersOn(ring), 1);
    ASSERT_NE(ring.runningAnimation(), nullptr);
    EXPECT_NE(ring.runningAnimation(), first);
    EXPECT_EQ(ring.runningAnimation()->state(), QAbstractAnimation::Running);
    // The second starts again from a full circle.
    EXPECT_EQ(ring.connectlayer()->strokeEnd(), 1.0);
    QImage image = renderprobe::render(&ring);
    EXPECT_TRUE(near(QColor(image.pixel(1, 96)), colorFromHexString(QStringLiteral("#229FFF"), 1), 80));
    // The interrupted one kept the arc: still attached while the second runs.
    settle();
    EXPECT_TRUE(ring.isConnectlayerAttached());
}

using ModeGui = GuiFixture;

TEST_F(ModeGui, EveryOptionClickShowsTheUnselectedLookAgain)
{
    auto *page = new ZKModeVC;
    page->show(false, true);
    const QColor unselected = colorFromHexString(QStringLiteral("#C4CAD1"), 1);
    // The application option is called directly, since its tile has no parent and is not in the
    // page to be clicked.
    std::vector<std::function<void()>> clicks = {
        [page] { page->allButton->click(); },   [page] { page->smartButton->click(); },
        [page] { page->allLabel->click(); },    [page] { page->smartLabel->click(); },
        [page] { page->onClickApp(); },
    };
    // The marks are set again in each round; otherwise the state left by the first click would let
    // the other four pass without doing anything.
    for (size_t i = 0; i < clicks.size(); ++i) {
        SCOPED_TRACE(i);
        // Marks as a selection would leave them.
        page->allCheck->show();
        page->smartCheck->show();
        page->appCheck->show();
        page->allLabel->setTitleColor(Qt::white);
        page->smartButton->setLayerBorder(Qt::blue, 2);
        clicks[i]();
        // isHidden() reads the widget's own hidden flag, so a hidden parent cannot make this pass.
        for (QLabel *check : {page->allCheck, page->smartCheck, page->appCheck})
            EXPECT_TRUE(check->isHidden());
        for (FlatButton *label : {page->allLabel, page->smartLabel, page->appLabel})
            EXPECT_EQ(label->flatTitleColor(), unselected);
        for (FlatButton *tile : {page->allButton, page->smartButton, page->appButton})
            EXPECT_EQ(tile->layerBorderWidth(), 0);
    }
    // The per-application option is not in the page.
    EXPECT_EQ(page->appButton->parentWidget(), nullptr);
    EXPECT_EQ(page->QRImage->parentWidget(), nullptr);
    // The last click was the application option, yet the hint still names the global mode.
    EXPECT_EQ(page->hintLabel->text(), QStringLiteral("当前选择模式：全局模式"));
}

TEST_F(ModeGui, ThePageFitsItsWindowAndCloses)
{
    // Turns null if the page deletes itself on closing, which the last check accepts as closed.
    QPointer<ZKModeVC> page = new ZKModeVC;
    page->show(false, true);
    QWidget *view = page->view();
    EXPECT_EQ(view->size(), QSize(540, 410));
    // Every control the page shows lies inside the page, the back button too.
    for (QWidget *w : view->findChildren<QWidget *>()) {
        // isVisibleTo() asks whether the control would show once the page does, so controls that
        // are hidden themselves are not measured.
        if (!w->isVisibleTo(view) || w->objectName() == QLatin1String("popoverStrip"))
            continue;
        const QRect r = renderprobe::rectIn(w, view);
        EXPECT_TRUE(view->rect().contains(r)) << w->objectName().toStdString() << " at " << r.x() << "," << r.y()
                                              << " " << r.width() << "x" << r.height();
    }
    EXPECT_TRUE(renderprobe::clippedTexts(view).isEmpty()) << renderprobe::join(renderprobe::clippedTexts(view)).toStdString();
    auto *back = view->findChild<FlatButton *>(QStringLiteral("backButton"));
    ASSERT_NE(back, nullptr);
    back->click();
    settle();
    EXPECT_FALSE(page && page->isPresented());
}

TEST_F(ModeGui, TheSwitchPanelTakesItsOwnFrame)
{
    // Two unlike frames must give the same geometry, so the panel ignores the frame it is given.
    for (const QRect frame : {QRect(0, 0, 10, 10), QRect(5, 6, 700, 800)}) {
        SwitchModeVC panel(frame);
        EXPECT_EQ(panel.geometry(), QRect(106, 0, 694, 500));
        EXPECT_EQ(panel.layerBackgroundColor(), colorFromHexString(QStringLiteral("#181A36"), 1));
        EXPECT_EQ(panel.label->parentWidget(), nullptr);
    }
}

} // namespace
