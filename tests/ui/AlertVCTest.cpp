#include "GuiFixture.h"

#include "AlertVC.h"
#include "Colors.h"
#include "FlatButton.h"
#include "FlatTitleButtonCell.h"

#include <QLabel>

namespace {
using AlertGui = GuiFixture;

TEST_F(AlertGui, ItemsStandAtTheBottomRightInTheirOrder)
{
    AlertVC box(QStringLiteral("提示"), QStringLiteral("消息"), QPixmap(), {"A", "B", "C"}, true, host);
    box.show(false, true);
    EXPECT_EQ(box.view()->size(), QSize(280, 190));
    ASSERT_EQ(box.itemBtns().size(), 3);
    struct Row
    {
        const char *title;
        QRect geometry;
        bool themed;
    };
    // itemBtns is rightmost first.
    const Row rows[] = {{"C", QRect(208, 150, 72, 40), true},
                        {"B", QRect(136, 150, 72, 40), false},
                        {"A", QRect(64, 150, 72, 40), false}};
    for (int k = 0; k < 3; ++k) {
        SCOPED_TRACE(rows[k].title);
        FlatButton *b = box.itemBtns().at(k);
        EXPECT_EQ(b->text(), QLatin1String(rows[k].title));
        EXPECT_EQ(b->geometry(), rows[k].geometry);
        EXPECT_EQ(b->flatTitleColor() == themeColor(), rows[k].themed);
    }
}

TEST_F(AlertGui, AClickReportsTheItemsIndexAndLeavesClosingToTheHandler)
{
    AlertVC box(QStringLiteral("t"), QStringLiteral("m"), QPixmap(), {"A", "B", "C"}, true, host);
    std::vector<std::optional<VCCompleteDictionary>> results;
    box.show(false, true, std::nullopt, [&](const std::optional<VCCompleteDictionary> &r) { results.push_back(r); });
    QTest::mouseClick(box.itemBtns().at(2), Qt::LeftButton); // "A"
    QTest::mouseClick(box.itemBtns().at(0), Qt::LeftButton); // "C"
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0]->value(VCCompleteKey{}), QVariant(0));
    EXPECT_EQ(results[1]->value(VCCompleteKey{}), QVariant(2));
    EXPECT_TRUE(box.isPresented());

    // The close button reports no dictionary and closes the box.
    QTest::mouseClick(box.closeBtn(), Qt::LeftButton);
    ASSERT_EQ(results.size(), 3u);
    EXPECT_FALSE(results[2].has_value());
    EXPECT_FALSE(box.isPresented());
}

TEST_F(AlertGui, WithoutAHandlerAnyItemClosesTheBox)
{
    struct Row
    {
        const char *name;
        QStringList items;
        bool canClose;
        int click;
    };
    const Row rows[] = {{"one item", {"OK"}, true, 0},
                        {"several items", {"A", "B"}, true, 1},
                        {"not closable", {"A", "B"}, false, 0}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        QPointer<AlertVC> box = new AlertVC(QStringLiteral("t"), QStringLiteral("m"), QPixmap(), row.items, row.canClose);
        box->show(false, true);
        EXPECT_EQ(box->closeBtn()->isHidden(), !row.canClose);
        QTest::mouseClick(box->itemBtns().at(row.click), Qt::LeftButton);
        EXPECT_FALSE(box->isPresented());
        EXPECT_FALSE(isPresentationMaskShown());
        settle();
        EXPECT_TRUE(box.isNull());
    }
}

TEST_F(AlertGui, ReplacingTheItemsRebuildsTheButtons)
{
    AlertVC box(QStringLiteral("t"), QStringLiteral("m"), QPixmap(), {"A", "B", "C"}, true, host);
    box.setItems({"X", "Y"});
    settle();
    ASSERT_EQ(box.itemBtns().size(), 2);
    EXPECT_EQ(box.view()->findChildren<FlatButton *>(QRegularExpression(QStringLiteral("^alertItem"))).size(), 2);
    EXPECT_EQ(box.itemBtns().at(0)->text(), QStringLiteral("Y"));
    box.setItems({});
    settle();
    EXPECT_TRUE(box.itemBtns().isEmpty());
    box.setAlertTitle(QStringLiteral("分享"));
    box.setMessage(QStringLiteral("第一行\n第二行"));
    EXPECT_EQ(box.pageLab()->text(), QStringLiteral("分享"));
    EXPECT_EQ(box.messageBtn()->text(), QStringLiteral("第一行\n第二行"));
}

TEST_F(AlertGui, TheTextsAreDarkOnTheWhiteBox)
{
    AlertVC box(QStringLiteral("提示标题"), QStringLiteral("这是一条消息"), QPixmap(), {"确定"}, true, host);
    box.show(false, true);
    const QImage image = box.view()->grab().toImage();
    // Some pixel of the title and the message is dark (#1A1C36 drawn on white).
    auto hasDarkPixel = [&](const QRect &area) {
        const qreal dpr = image.devicePixelRatio();
        for (int y = int(area.top() * dpr); y < int(area.bottom() * dpr); ++y)
            for (int x = int(area.left() * dpr); x < int(area.right() * dpr); ++x)
                if (qGray(image.pixel(x, y)) < 90)
                    return true;
        return false;
    };
    EXPECT_TRUE(hasDarkPixel(box.pageLab()->geometry()));
    EXPECT_TRUE(hasDarkPixel(box.messageBtn()->geometry()));
}

// The ink of image inside area (pixels clearly darker than white).
QRect inkBounds(const QImage &image, const QRect &area)
{
    const qreal dpr = image.devicePixelRatio();
    QRect ink;
    for (int y = int(area.top() * dpr); y <= int(area.bottom() * dpr); ++y)
        for (int x = int(area.left() * dpr); x <= int(area.right() * dpr); ++x)
            if (qGray(image.pixel(x, y)) < 160)
                ink |= QRect(int(x / dpr), int(y / dpr), 1, 1);
    return ink;
}

// One line or three, plain or attributed: the message stands in the middle
// of the box.
TEST_F(AlertGui, TheMessageIsCentredInTheBox)
{
    struct Row
    {
        const char *name;
        QString message;
        QString attMessage;
    };
    const Row rows[] = {
        {"one line", QStringLiteral("这是一条消息"), QString()},
        {"three lines", QStringLiteral("第一行\n第二行 second line\n第三行"), QString()},
        {"attributed", QString(), QStringLiteral("<b>推广码</b> VELTO-2024")},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        AlertVC box(QString(), row.message, QPixmap(), {}, false, host);
        if (!row.attMessage.isEmpty())
            box.setAttMessage(row.attMessage);
        box.show(false, true);
        settle();
        const QImage image = box.view()->grab().toImage();
        // Inside the border, between the title's row and the bottom.
        const QRect ink = inkBounds(image, QRect(2, 40, 276, 148));
        ASSERT_FALSE(ink.isEmpty());
        EXPECT_LE(qAbs(ink.center().x() - 140), 3) << ink.left() << ".." << ink.right();
        EXPECT_LE(qAbs(ink.center().y() - 95), 4) << ink.top() << ".." << ink.bottom();
        box.dismiss(false);
    }
}

TEST_F(AlertGui, TheAttributedMessageAndTheAlignmentCanBeSet)
{
    AlertVC box(QStringLiteral("提示"), QStringLiteral("plain"), QPixmap(), {"OK"}, true, host);
    EXPECT_EQ(box.messageAligment(), int(Qt::AlignHCenter));
    EXPECT_TRUE(box.attMessageLabel()->isHidden());
    box.setAttMessage(QStringLiteral("<a href=\"https://www.velto.example\">www.velto.example</a>"));
    EXPECT_EQ(box.attMessage(), QStringLiteral("<a href=\"https://www.velto.example\">www.velto.example</a>"));
    EXPECT_FALSE(box.attMessageLabel()->isHidden());
    EXPECT_EQ(box.messageBtn()->text(), QString()); // shown instead of the message
    EXPECT_EQ(box.message(), QStringLiteral("plain"));
    box.setMessageAligment(int(Qt::AlignLeft));
    EXPECT_EQ(box.messageAligment(), int(Qt::AlignLeft));
    EXPECT_EQ(box.messageBtn()->flatCell()->titleAlignment, Qt::AlignLeft);
    EXPECT_TRUE(box.attMessageLabel()->alignment() & Qt::AlignLeft);
    box.setAttMessage(QString());
    EXPECT_TRUE(box.attMessageLabel()->isHidden());
    EXPECT_EQ(box.messageBtn()->text(), QStringLiteral("plain"));
}

// The item buttons stand at the bottom right corner without covering the
// box's edge.
TEST_F(AlertGui, TheButtonsLeaveTheEdgeVisible)
{
    AlertVC box(QStringLiteral("提示"), QStringLiteral("消息"), QPixmap(), {"A", "B"}, true, host);
    box.show(false, true);
    settle();
    const QImage image = box.view()->grab().toImage();
    const qreal dpr = image.devicePixelRatio();
    const QColor edge = colorFromHexString(QStringLiteral("#BEC7CD"), 1.0);
    for (const QPoint p : {QPoint(279, 170), QPoint(279, 189), QPoint(250, 189), QPoint(150, 189)})
        EXPECT_EQ(QColor(image.pixel(int(p.x() * dpr), int(p.y() * dpr))), edge) << p.x() << "," << p.y();
}

} // namespace
