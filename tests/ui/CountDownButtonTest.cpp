#include "GuiFixture.h"

#include "CountDownButton.h"

namespace {

class CountDownButtonGui : public GuiFixture
{
protected:
    void SetUp() override
    {
        GuiFixture::SetUp();
        button = new CountDownButton(host);
        button->applyFlatStyle();
        button->setText(QStringLiteral("获取验证码"));
        button->show();
    }
    CountDownButton *button = nullptr;
};

} // namespace

TEST_F(CountDownButtonGui, CountsDownAndIsEnabledAgainAtTheEnd)
{
    button->startCountDown(60);
    EXPECT_FALSE(button->isEnabled());
    EXPECT_EQ(button->text(), QStringLiteral("60 s"));
    time->advance(1000);
    EXPECT_EQ(button->text(), QStringLiteral("59 s"));
    time->advance(50'000);
    EXPECT_EQ(button->text(), QStringLiteral("09 s"));
    time->advance(9000);
    EXPECT_EQ(button->text(), QStringLiteral("Retry"));
    EXPECT_TRUE(button->isEnabled());
    EXPECT_EQ(button->second(), 60);
    EXPECT_FALSE(button->isTicking());
}

TEST_F(CountDownButtonGui, NothingLeftFinishesAtOnce)
{
    for (int seconds : {0, -5}) {
        button->startCountDown(seconds);
        EXPECT_TRUE(button->isEnabled());
        EXPECT_EQ(button->text(), QStringLiteral("Retry"));
        EXPECT_EQ(button->second(), seconds);
    }
}

TEST_F(CountDownButtonGui, ALateTickDoesNotStretchTheCountdown)
{
    button->startCountDown(10);
    time->jump(5400); // the main thread was busy: no tick ran
    time->advance(1000);
    EXPECT_EQ(button->text(), QStringLiteral("04 s"));
    time->jump(10'000);
    time->advance(1000);
    EXPECT_TRUE(button->isEnabled());
    EXPECT_EQ(button->text(), QStringLiteral("Retry"));
}

TEST_F(CountDownButtonGui, StartingAgainRestartsWithOneTimer)
{
    button->startCountDown(60);
    time->advance(3000);
    button->startCountDown(5);
    EXPECT_EQ(button->text(), QStringLiteral("05 s"));
    EXPECT_EQ(time->pendingCount(), 1);
    time->advance(5000);
    EXPECT_EQ(button->text(), QStringLiteral("Retry"));
    EXPECT_EQ(time->pendingCount(), 0);
}

TEST_F(CountDownButtonGui, PageTextsReplaceTheDefaults)
{
    QList<int> changes;
    int finishedWith = -1;
    button->didChangeBlock = [&](CountDownButton *, int left) {
        changes << left;
        return QStringLiteral("重新发送(%1)").arg(left);
    };
    button->didFinishedBlock = [&](CountDownButton *, int total) {
        finishedWith = total;
        return QStringLiteral("重新获取");
    };
    button->startCountDown(2);
    EXPECT_EQ(button->text(), QStringLiteral("重新发送(2)"));
    time->advance(2000);
    EXPECT_EQ(changes, (QList<int>{2, 1}));
    EXPECT_EQ(finishedWith, 2);
    EXPECT_EQ(button->text(), QStringLiteral("重新获取"));
}

TEST_F(CountDownButtonGui, HiddenItStopsTickingAndShownAgainItFinishes)
{
    button->startCountDown(60);
    time->advance(2000);
    host->hide(); // its page went away
    EXPECT_FALSE(button->isTicking());
    time->advance(10'000);
    EXPECT_EQ(button->text(), QStringLiteral("58 s")); // no ticks while hidden
    EXPECT_FALSE(button->isEnabled());

    time->jump(60'000);
    host->show();
    EXPECT_TRUE(button->isEnabled());
    EXPECT_EQ(button->text(), QStringLiteral("Retry"));
}
