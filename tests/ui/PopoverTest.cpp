#include "GuiFixture.h"

#include "Popover.h"
#include "PopoverBGView.h"

namespace {
using PopoverGui = GuiFixture;

TEST_F(PopoverGui, TheStripStandsOnThePreferredEdge)
{
    struct Row
    {
        int edge;
        QRect strip;
    };
    // The view at (50, 60) 100 x 40 in its frame.
    const Row rows[] = {{0, QRect(150, 60, 32, 40)},
                        {1, QRect(50, 100, 100, 32)},
                        {2, QRect(18, 60, 32, 40)},
                        {3, QRect(50, 28, 100, 32)}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.edge);
        QWidget frame(host);
        frame.setGeometry(0, 0, 300, 200);
        auto *content = new PopoverBGView;
        content->preferredEdge = row.edge;
        content->color = QColor(0x12, 0x34, 0x56);
        content->setParent(&frame);
        content->setGeometry(50, 60, 100, 40);
        frame.show();
        ASSERT_NE(content->strip(), nullptr);
        EXPECT_EQ(content->strip()->geometry(), row.strip);
        // The strip is drawn in the view's colour.
        const QImage image = frame.grab().toImage();
        const QPoint inside = row.strip.center() * image.devicePixelRatio();
        EXPECT_EQ(QColor(image.pixel(inside)), QColor(0x12, 0x34, 0x56));
    }
}

TEST_F(PopoverGui, DefaultsAndAViewWithoutSuperview)
{
    PopoverBGView alone;
    EXPECT_EQ(alone.preferredEdge, 3);
    EXPECT_EQ(alone.color, QColor(Qt::white));
    alone.show();
    EXPECT_EQ(alone.strip(), nullptr);
}

TEST_F(PopoverGui, MovingIntoAWindowAgainKeepsOneStrip)
{
    QWidget a(host), b(host);
    auto *content = new PopoverBGView(&a);
    content->setGeometry(0, 40, 80, 40);
    content->setParent(&b);
    content->setParent(&a);
    content->setGeometry(0, 40, 80, 40);
    EXPECT_EQ(a.findChildren<QWidget *>(QStringLiteral("popoverStrip")).size(), 1);
    EXPECT_EQ(b.findChildren<QWidget *>(QStringLiteral("popoverStrip")).size(), 0);
    EXPECT_EQ(content->strip()->geometry(), QRect(0, 8, 80, 32));
}

TEST_F(PopoverGui, ThePopoverFramesItsContentAndPointsAtTheAnchor)
{
    Popover popover;
    auto *content = new PopoverBGView;
    content->resize(200, 96);
    popover.setContentView(content);
    const QRect anchor(400, 300, 40, 20);
    popover.show(anchor, 1); // below the anchor
    EXPECT_TRUE(popover.isVisible());
    EXPECT_TRUE(popover.windowFlags() & Qt::Popup);
    EXPECT_EQ(popover.geometry().top(), anchor.bottom() + 1);
    EXPECT_LE(qAbs(popover.geometry().center().x() - anchor.center().x()), 1);
    EXPECT_EQ(content->geometry(), QRect(Popover::kMargin, Popover::kMargin + Popover::kArrowLength, 200, 96));
    popover.close();
}

// The popover hands its edge to its content. Shown below or above its anchor,
// the strip then stands on the side away from the arrow, not over it.
TEST_F(PopoverGui, ThePopoverPassesItsEdgeSoTheStripLeavesTheArrowAlone)
{
    for (const int edge : {0, 2}) {
        Popover popover;
        auto *content = new PopoverBGView;
        content->resize(200, 96);
        popover.setContentView(content);
        popover.show(QRect(400, 300, 40, 20), edge);
        EXPECT_EQ(content->preferredEdge, edge);
        EXPECT_EQ(content->strip()->geometry(), PopoverBGView::stripGeometry(content->geometry(), edge));
        popover.close();
    }
    for (const int edge : {1, 3}) {
        SCOPED_TRACE(edge);
        Popover popover;
        popover.frameColor = QColor(0x30, 0x42, 0x70);
        auto *content = new PopoverBGView;
        content->resize(200, 96);
        popover.setContentView(content);
        popover.show(QRect(400, 300, 40, 20), edge);
        EXPECT_EQ(content->preferredEdge, edge);
        ASSERT_NE(content->strip(), nullptr);
        // The arrow's side of the frame, between the content and the arrow tip.
        QRect arrowSide;
        switch (edge) {
        case 0: arrowSide = QRect(content->geometry().right() + 1, 0, popover.width(), popover.height()); break;
        case 1: arrowSide = QRect(0, 0, popover.width(), content->geometry().top()); break;
        case 2: arrowSide = QRect(0, 0, content->geometry().left(), popover.height()); break;
        default: arrowSide = QRect(0, content->geometry().bottom() + 1, popover.width(), popover.height()); break;
        }
        EXPECT_FALSE(content->strip()->geometry().intersects(arrowSide));
        // At the arrow's base, beside the content, the frame's colour shows.
        const QImage image = popover.grab().toImage();
        const qreal dpr = image.devicePixelRatio();
        QPoint base;
        const QRect c = content->geometry();
        switch (edge) {
        case 0: base = QPoint(c.right() + 4, c.center().y()); break;
        case 1: base = QPoint(c.center().x(), c.top() - 4); break;
        case 2: base = QPoint(c.left() - 4, c.center().y()); break;
        default: base = QPoint(c.center().x(), c.bottom() + 4); break;
        }
        EXPECT_EQ(QColor(image.pixel(base * dpr)), popover.frameColor);
        popover.close();
    }
}

} // namespace
