#include "GuiFixture.h"

#include "AlertVC.h"
#include "Colors.h"
#include "FlatButton.h"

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

} // namespace
