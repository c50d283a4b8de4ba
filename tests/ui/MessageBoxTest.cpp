/*
 * Drives the confirmation box through real clicks on its buttons and checks its default texts, its
 * frames, when its actions run, and how an HTML hint is turned into plain text. Texts and actions
 * are set before show(), and a button click closes the box before its action runs.
 */
#include "GuiFixture.h"

#include "FlatButton.h"
#include "MessageBoxVC.h"

#include <QLabel>
#include <QSignalSpy>

namespace {
using MessageBoxGui = GuiFixture;
}

TEST_F(MessageBoxGui, DefaultsCloseTheBoxWithEitherButton)
{
    // Each button gets a fresh box, since a closed one that nobody keeps is deleted once queued
    // work runs. The mask, in contrast, is gone as soon as the click returns.
    for (const bool confirm : {false, true}) {
        SCOPED_TRACE(confirm ? "confirm" : "cancel");
        QPointer<MessageBoxVC> box = new MessageBoxVC;
        box->show(false, true);
        EXPECT_EQ(box->hintLabel()->text(), QStringLiteral("确定么?"));
        EXPECT_EQ(box->cancelButton()->text(), QStringLiteral("取消"));
        EXPECT_EQ(box->ensureButton()->text(), QStringLiteral("确定"));
        EXPECT_EQ(box->view()->size(), QSize(282, 194));
        QTest::mouseClick(confirm ? box->ensureButton() : box->cancelButton(), Qt::LeftButton);
        EXPECT_FALSE(box->isPresented());
        EXPECT_FALSE(isPresentationMaskShown());
        settle();
        EXPECT_TRUE(box.isNull()); // nobody kept it
    }
}

TEST_F(MessageBoxGui, LayoutFollowsTheBottomLeftFrames)
{
    MessageBoxVC box(host);
    box.show(false, true);
    // The frames are given from the bottom left. Buttons 36 high at the bottom start at 194 - 36 =
    // 158, and each takes half of 282. The hint, 108 high, sits on them and starts at 158 - 108 =
    // 50.
    EXPECT_EQ(box.cancelButton()->geometry(), QRect(0, 158, 141, 36));
    EXPECT_EQ(box.ensureButton()->geometry(), QRect(141, 158, 141, 36));
    EXPECT_EQ(box.hintLabel()->geometry(), QRect(0, 50, 282, 108));
    auto *icon = box.view()->findChild<QLabel *>(QStringLiteral("cry"));
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(icon->geometry(), QRect(124, 18, 34, 34));
    EXPECT_EQ(box.ensureButton()->flatTitleColor(), QColor(Qt::red));
}

TEST_F(MessageBoxGui, ActionsRunAfterTheBoxHasClosed)
{
    MessageBoxVC box(host);
    box.hintStr = QStringLiteral("确定要停止加速吗?");
    box.ensureStr = QStringLiteral("停止");
    QStringList log;
    box.ensureAction = [&] {
        log << (box.isPresented() ? QStringLiteral("ensure while up") : QStringLiteral("ensure after close"));
        // An action may present another page.
        auto *next = new BaseVC;
        // No pointer to this page is kept; the fixture's TearDown finds it among the presented
        // pages and dismisses it.
        next->show(false, true);
    };
    box.cancelAction = [&] { log << QStringLiteral("cancel"); };
    box.show(false, true);
    EXPECT_EQ(box.hintLabel()->text(), QStringLiteral("确定要停止加速吗?"));
    EXPECT_EQ(box.ensureButton()->text(), QStringLiteral("停止"));
    QTest::mouseClick(box.ensureButton(), Qt::LeftButton);
    EXPECT_EQ(log, QStringList{QStringLiteral("ensure after close")});
    // Only the new page is left, so the mask below belongs to it and was not taken away by the
    // closing box.
    ASSERT_EQ(BaseVC::presentedPages().size(), 1);
    EXPECT_TRUE(isPresentationMaskShown());

    box.onClickClose(); // closes without running an action
    EXPECT_EQ(log.size(), 1);
}

TEST_F(MessageBoxGui, HtmlHintsShowTheirTextOnceReadOffTheMainThread)
{
    MessageBoxVC box(host);
    box.needWebAtt = true;
    box.hintStr = QStringLiteral("<html><body><h3>1.2.0</h3><p>修复 &amp; 改进</p><script>evil()</script>"
                                 "<p><a href=\"x\">链接</a></p></body></html>");
    // The spy is connected before show(), so the signal cannot be missed.
    QSignalSpy ready(&box, &MessageBoxVC::hintReady);
    box.show(false, true);
    EXPECT_FALSE(box.isHintReady());
    EXPECT_EQ(box.hintLabel()->text(), QString());
    ASSERT_TRUE(testenv::waitUntil([&] { return box.isHintReady(); }));
    EXPECT_EQ(ready.count(), 1);
    // Each block becomes a line, entities are decoded, the script's content is dropped and a link
    // leaves only its text.
    EXPECT_EQ(box.hintLabel()->text(), QStringLiteral("1.2.0\n修复 & 改进\n链接"));
}
