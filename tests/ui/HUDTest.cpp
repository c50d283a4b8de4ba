/*
 * Checks the HUD box inside a bare host widget: its size per style, its timers and fade-out, the
 * mask that blocks clicks, the reuse of one box per container, and calls made from worker threads.
 * The timing tests move the fixture's manual clock by hand, so no real seconds pass. Deferred
 * deletions become visible only after settle(), and work queued by another thread only after
 * testenv::waitUntil has let the main thread run it.
 */
#include "GuiFixture.h"

#include "FlatButton.h"
#include "HUD.h"
#include "SpinnerView.h"

#include <QAbstractAnimation>
#include <QFontMetricsF>

#include <thread>

namespace {

class HUDGui : public GuiFixture
{
protected:
    // Counts by parentage alone, so a hidden HUD that has ended still counts. A second box put
    // beside it would give 2.
    int hudCount() const { return int(host->findChildren<HUD *>(QString(), Qt::FindDirectChildrenOnly).size()); }
};

} // namespace

TEST_F(HUDGui, TextBarsAreAtLeast144WideAnd40High)
{
    // With no container given, the box lands in the window content view, which the fixture set to
    // the host. The centre check below relies on that.
    HUD *hud = (new HUD(QStringLiteral("正在请求...")))->show(QStringLiteral("ok"), nullptr, HUD::UIStyle::text(), true, 1.5);
    EXPECT_EQ(hud->size(), QSize(144, 40));
    EXPECT_EQ(hud->geometry().center(), host->rect().center());

    const QString longText = QStringLiteral("这是一条比较长的提示信息,超过一百二十五点");
    hud->show(longText, nullptr, HUD::UIStyle::text(), true, 1.5);
    const qreal measured = QFontMetricsF(hud->lab()->font()).horizontalAdvance(longText);
    // 125 of text plus 19 of padding is exactly the minimum width of 144. A shorter text would
    // leave the bar at its minimum, and the next check would no longer measure the text.
    ASSERT_GT(measured, 125);
    EXPECT_NEAR(hud->width(), measured + 19, 1.0);
    EXPECT_EQ(hud->height(), 40);

    // success and fail put their icon before the text and widen the bar by it.
    hud->show(longText, nullptr, HUD::UIStyle::success(), true, 1.5);
    EXPECT_FALSE(hud->lab()->image().isNull());
    // The leading space is the gap between icon and text. It is part of the label's text, so the
    // width must be measured with it.
    EXPECT_EQ(hud->lab()->text(), QStringLiteral(" ") + longText);
    const qreal withSpace = QFontMetricsF(hud->lab()->font()).horizontalAdvance(hud->lab()->text());
    // The icon's width is taken in device-independent units, because on a high-density screen its
    // pixel width is larger than the room it takes in the layout.
    EXPECT_NEAR(hud->width(), hud->lab()->image().deviceIndependentSize().width() + withSpace + 19, 1.0);
    // A text style shows no icon left from before.
    hud->show(QStringLiteral("x"), nullptr, HUD::UIStyle::text(), true, 1.5);
    EXPECT_TRUE(hud->lab()->image().isNull());
}

TEST_F(HUDGui, LoadingBoxStaysUntilDismissedOrThirtySecondsPass)
{
    // Without a message the box shows the caption given to the constructor. The duration of 0 does
    // not end a loading box; only dismiss() or the 30-second limit does.
    HUD *hud = (new HUD(QStringLiteral("正在请求...")))->show(std::nullopt, host, HUD::UIStyle::load(), true, 0);
    EXPECT_EQ(hud->size(), QSize(96, 96));
    EXPECT_EQ(hud->lab()->text(), QStringLiteral("正在请求..."));
    EXPECT_TRUE(hud->iconIV()->isRotating());
    // The icon is centred across the box: (96 - 28) / 2 = 34.
    EXPECT_EQ(hud->iconIV()->geometry(), QRect(34, 20, 28, 28));
    time->advance(29'999);
    EXPECT_TRUE(hud->isShowing());
    time->advance(1);
    EXPECT_FALSE(hud->isShowing()); // a loading HUD ends at once
    EXPECT_TRUE(hud->isHidden());
    EXPECT_TRUE(hud->maskView()->isHidden());

    hud->show(std::nullopt, host, HUD::UIStyle::load(), true, 0);
    hud->dismiss();
    EXPECT_FALSE(hud->isShowing());
}

TEST_F(HUDGui, OneHudPerContainer)
{
    auto *first = new HUD(QStringLiteral("a"));
    HUD *shown = first->show(QStringLiteral("one"), host, HUD::UIStyle::text(), true, 1.5);
    EXPECT_EQ(shown, first);
    // The test holds this HUD through a QPointer because show() hands its request to the first one
    // and the second is then deleted.
    QPointer<HUD> second = new HUD(QStringLiteral("b"));
    HUD *again = second->show(QStringLiteral("two"), host, HUD::UIStyle::success(), false, 1.5);
    EXPECT_EQ(again, first);
    EXPECT_EQ(first->message(), QStringLiteral("two"));
    EXPECT_EQ(first->style().kind, HUD::UIStyle::Kind::success);
    EXPECT_EQ(hudCount(), 1);
    settle();
    EXPECT_TRUE(second.isNull()); // the unused HUD goes away

    // Without a message the shown HUD keeps its own.
    first->show(std::nullopt, host, HUD::UIStyle::text(), true, 1.5);
    EXPECT_EQ(first->message(), QStringLiteral("two"));
}

TEST_F(HUDGui, DismissingAHudThatIsNotShowingDoesNothing)
{
    // Never shown, the HUD has no parent to own it, so the test deletes it itself.
    auto *hud = new HUD(QStringLiteral("x"));
    hud->dismiss();
    EXPECT_FALSE(hud->isShowing());
    EXPECT_EQ(hud->parentWidget(), nullptr);
    delete hud;
}

TEST_F(HUDGui, TheMaskSwallowsClicksOnlyWhenWanted)
{
    int clicks = 0;
    // The button is made before the HUD and so lies below the mask. The click at (10, 10) is
    // inside the button but far from the centred box, so only the mask can stop it.
    auto *button = new FlatButton(QStringLiteral("below"), host);
    button->setGeometry(0, 0, 80, 30);
    button->show();
    QObject::connect(button, &QPushButton::clicked, [&] { ++clicks; });

    HUD *hud = (new HUD(QStringLiteral("x")))->show(QStringLiteral("masked"), host, HUD::UIStyle::text(), true, 1.5);
    EXPECT_FALSE(hud->maskView()->isHidden());
    clickAt(QPoint(10, 10));
    EXPECT_EQ(clicks, 0);

    hud->show(QStringLiteral("unmasked"), host, HUD::UIStyle::text(), false, 1.5);
    EXPECT_EQ(hud->maskView()->parentWidget(), host.data()); // present but hidden
    EXPECT_TRUE(hud->maskView()->isHidden());
    clickAt(QPoint(10, 10));
    EXPECT_EQ(clicks, 1);
}

TEST_F(HUDGui, TextHudsFadeOutBeforeTheyEnd)
{
    HUD *hud = (new HUD(QStringLiteral("x")))->show(QStringLiteral("done"), host, HUD::UIStyle::text(), true, 1.5);
    time->advance(1499);
    EXPECT_TRUE(hud->isShowing());
    time->advance(1);
    // Dismissal under way: the box fades to transparent and shrinks.
    QAbstractAnimation *fade = hud->layerAnimation();
    ASSERT_NE(fade, nullptr);
    EXPECT_EQ(fade->objectName(), QStringLiteral("kTextDismiss"));
    EXPECT_EQ(fade->duration(), 250);
    // The animation is moved to its end by hand, as the manual clock does not drive it. The HUD
    // still counts as showing afterwards: its end comes from the 250 ms on the manual clock, not
    // from the animation finishing.
    fade->setCurrentTime(250);
    EXPECT_NEAR(hud->opacity(), 0.0, 1e-6);
    EXPECT_NEAR(hud->scaleY(), 0.0, 1e-6);
    EXPECT_TRUE(hud->isShowing());
    time->advance(250);
    EXPECT_FALSE(hud->isShowing());
    EXPECT_TRUE(hud->isHidden());
}

TEST_F(HUDGui, AReusedHudIsNotDismissedByTheTimersOfItsEarlierShowing)
{
    HUD *hud = (new HUD(QStringLiteral("x")))->show(QStringLiteral("saved"), host, HUD::UIStyle::text(), true, 1.5);
    time->advance(500);
    // Progress starts while the text is up: the old 1.5 s must not end it.
    HUD *loading = (new HUD(QStringLiteral("正在请求...")))->show(std::nullopt, host, HUD::UIStyle::load(), true, 0);
    EXPECT_EQ(loading, hud);
    // Runs well past the 1.5 s of the first text. If that timer were still alive, it would take
    // the loading box down here.
    time->advance(5000);
    EXPECT_TRUE(hud->isShowing());
    EXPECT_EQ(hud->style().kind, HUD::UIStyle::Kind::load);

    // The 30-second safety counts from the latest showing.
    time->advance(10'000); // 15.5 s after the first showing
    hud->show(QStringLiteral("again"), host, HUD::UIStyle::load(), true, 0);
    time->advance(20'000); // 35.5 s after the first, 20 s after the latest
    EXPECT_TRUE(hud->isShowing());
    // 20 s plus these 10 s make the full 30 s since the latest showing.
    time->advance(10'000);
    EXPECT_FALSE(hud->isShowing());
}

TEST_F(HUDGui, ShowingDuringTheFadeOutKeepsTheHudUp)
{
    HUD *hud = (new HUD(QStringLiteral("x")))->show(QStringLiteral("one"), host, HUD::UIStyle::text(), true, 1.0);
    // 1.0 s of display plus 100 ms, so the 250 ms fade is still running when the next show()
    // arrives. Its pending end must be dropped, or the new text would vanish 150 ms later.
    time->advance(1100); // fading
    hud->show(QStringLiteral("two"), host, HUD::UIStyle::text(), true, 1.5);
    EXPECT_NEAR(hud->opacity(), 1.0, 1e-6);
    time->advance(1000);
    EXPECT_TRUE(hud->isShowing());
    EXPECT_FALSE(hud->isHidden());
    // Completes the 1.5 s of the second showing (1000 + 500) and then its own 250 ms fade.
    time->advance(500 + 250);
    EXPECT_FALSE(hud->isShowing());
}

TEST_F(HUDGui, AnEndedHudIsShownAgainByTheNextShow)
{
    HUD *hud = (new HUD(QStringLiteral("x")))->show(QStringLiteral("one"), host, HUD::UIStyle::text(), true, 1.0);
    // Ends the HUD at once, without a fade. It remains a child of the host, which is how the next
    // show() finds it and uses it again.
    hud->end();
    EXPECT_FALSE(hud->isShowing());
    HUD *next = (new HUD(QStringLiteral("正在请求...")))->show(std::nullopt, host, HUD::UIStyle::load(), true, 0);
    EXPECT_EQ(next, hud);
    EXPECT_TRUE(hud->isShowing());
    EXPECT_FALSE(hud->isHidden());
    EXPECT_EQ(hud->message(), QStringLiteral("正在请求...")); // the new HUD's caption, not the old text
    EXPECT_EQ(hudCount(), 1);
}

TEST_F(HUDGui, ShowAndDismissFromAnotherThread)
{
    auto *hud = new HUD(QStringLiteral("x"));
    HUD *returned = nullptr;
    // Off the main thread, show() returns its own HUD straight away, before it is known which box
    // will really appear.
    std::thread worker([&] { returned = hud->show(QStringLiteral("from a worker"), host, HUD::UIStyle::load(), true, 0); });
    worker.join();
    EXPECT_EQ(returned, hud);
    EXPECT_FALSE(hud->isShowing()); // queued to the main thread
    ASSERT_TRUE(testenv::waitUntil([&] { return hud->isShowing(); }));
    EXPECT_EQ(hud->parentWidget(), host.data());

    std::thread dismisser([&] { hud->dismiss(); });
    dismisser.join();
    ASSERT_TRUE(testenv::waitUntil([&] { return !hud->isShowing(); }));

    // post() takes no HUD and no container. The text reaches the box already in the host, since
    // the host is also the window content view.
    std::thread poster([] { HUD::post(QStringLiteral("posted"), HUD::UIStyle::text(), true, 1.5); });
    poster.join();
    ASSERT_TRUE(testenv::waitUntil([&] { return hud->isShowing(); }));
    EXPECT_EQ(hud->message(), QStringLiteral("posted"));
}

TEST_F(HUDGui, AHudShownFromAnotherThreadIsNeverDeletedUnderItsCaller)
{
    HUD *existing = (new HUD(QStringLiteral("x")))->show(QStringLiteral("first"), host, HUD::UIStyle::load(), true, 0);
    QPointer<HUD> held = new HUD(QStringLiteral("held by a worker"));
    std::thread worker([&] { held->show(QStringLiteral("second"), host, HUD::UIStyle::load(), true, 0); });
    worker.join();
    ASSERT_TRUE(testenv::waitUntil([&] { return existing->message() == QStringLiteral("second"); }));
    settle();
    // On the main thread a replaced HUD is gone after settle(). Here it must survive, because the
    // worker got this pointer back from show() and may still call it, as the dismissal below does.
    ASSERT_FALSE(held.isNull());
    EXPECT_EQ(hudCount(), 1);
    // Its dismissal reaches the HUD shown in its place.
    std::thread dismisser([&] { held->dismiss(); });
    dismisser.join();
    ASSERT_TRUE(testenv::waitUntil([&] { return !existing->isShowing(); }));
}

TEST_F(HUDGui, WithoutAMainWindowTheHudIsShownNowhere)
{
    // The main view stays registered, so this also shows that a missing window content view is not
    // replaced by it.
    PresentationHost::setWindowContentView(nullptr);
    QPointer<HUD> hud = new HUD(QStringLiteral("x"));
    HUD *shown = hud->show(QStringLiteral("nowhere"), nullptr, HUD::UIStyle::load(), true, 0);
    EXPECT_EQ(shown, hud.data());
    EXPECT_EQ(hud->parentWidget(), nullptr);
    // Right after the call the HUD still reports itself as showing, though it has no parent. That
    // lasts only until the queued dismissal runs.
    EXPECT_TRUE(hud->isShowing());
    settle(); // the queued dismissal runs, and the HUD goes away
    EXPECT_TRUE(hud.isNull());
}
