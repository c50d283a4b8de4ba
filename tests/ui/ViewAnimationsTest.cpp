/*
 * Exercises the shake and the rotation that ViewAnimations runs on widgets: how they restart,
 * replace each other, pause and resume, and what a turned widget looks like. The widgets are
 * children of the fixture's host, and a running animation is looked up by widget and kind. The
 * tests jump to a chosen moment with setCurrentTime() rather than wait for it; only the shake is
 * left to run to its end.
 */
#include "GuiFixture.h"

#include "ViewAnimations.h"

#include <QAbstractAnimation>

namespace {
using AnimationGui = GuiFixture;
using ViewAnimations::Kind;

TEST_F(AnimationGui, AShakeEndsWhereItStartedAndRestartsWhenRepeated)
{
    QWidget field(host);
    field.setGeometry(40, 50, 100, 20);
    ViewAnimations::shake(&field);
    QAbstractAnimation *first = ViewAnimations::animation(&field, Kind::shake);
    ASSERT_NE(first, nullptr);
    // Half way through, the field is off its place.
    first->setCurrentTime(25);
    EXPECT_NE(field.pos(), QPoint(40, 50));
    // The field is displaced at this point, so a restart that took the current position as home
    // would end away from (40, 50).
    ViewAnimations::shake(&field); // restarts from the original place
    QAbstractAnimation *second = ViewAnimations::animation(&field, Kind::shake);
    ASSERT_NE(second, nullptr);
    // From here on first is compared only by address, since the test does nothing to keep the
    // replaced animation alive.
    EXPECT_NE(second, first);
    EXPECT_EQ(second->currentTime(), 0);
    ASSERT_TRUE(testenv::waitUntil([&] { return !ViewAnimations::isAnimating(&field, Kind::shake); }));
    EXPECT_EQ(field.pos(), QPoint(40, 50));
}

TEST_F(AnimationGui, AShakeAndASpinReplaceEachOther)
{
    QWidget button(host);
    button.setGeometry(10, 10, 30, 30);
    ViewAnimations::startRotation(&button, true, 1.0);
    EXPECT_TRUE(ViewAnimations::isAnimating(&button, Kind::rotation));
    ViewAnimations::shake(&button);
    EXPECT_FALSE(ViewAnimations::isAnimating(&button, Kind::rotation));
    EXPECT_TRUE(ViewAnimations::isAnimating(&button, Kind::shake));
    ViewAnimations::startRotation(&button, false, 1.0);
    EXPECT_FALSE(ViewAnimations::isAnimating(&button, Kind::shake));
    EXPECT_TRUE(ViewAnimations::isAnimating(&button, Kind::rotation));
    EXPECT_EQ(button.pos(), QPoint(10, 10));
}

TEST_F(AnimationGui, KeysAreTheViewsOwn)
{
    QWidget a(host), b(host);
    EXPECT_NE(ViewAnimations::animationKey(&a, Kind::shake), ViewAnimations::animationKey(&b, Kind::shake));
    EXPECT_TRUE(ViewAnimations::animationKey(&a, Kind::shake).endsWith(QLatin1String("_shake")));
    EXPECT_TRUE(ViewAnimations::animationKey(&a, Kind::rotation).endsWith(QLatin1String("_rotationZ")));
    ViewAnimations::startRotation(&a, true, 1.0);
    EXPECT_FALSE(ViewAnimations::isAnimating(&b, Kind::rotation));
    EXPECT_FALSE(ViewAnimations::isAnimating(nullptr, Kind::rotation));
}

TEST_F(AnimationGui, PausingAndResumingASpinContinuesFromTheSameAngle)
{
    QWidget button(host);
    button.setGeometry(10, 10, 30, 30);
    ViewAnimations::startRotation(&button, true, 1.0);
    QAbstractAnimation *spin = ViewAnimations::animation(&button, Kind::rotation);
    ASSERT_NE(spin, nullptr);
    spin->setCurrentTime(250); // a quarter turn
    // At a duration of 1.0 a full turn takes 1000 ms, so 250 ms gives 0.25 * 360 = 90 degrees.
    EXPECT_NEAR(ViewAnimations::rotationAngle(&button), 90.0, 0.5);
    ViewAnimations::pauseAnimation(&button);
    EXPECT_EQ(spin->state(), QAbstractAnimation::Paused);
    const int pausedAt = spin->currentTime();
    // A running animation could move on while events are handled; the paused one must keep its
    // time.
    QCoreApplication::processEvents();
    EXPECT_EQ(spin->currentTime(), pausedAt);
    ViewAnimations::resumeAnimation(&button);
    EXPECT_EQ(spin->state(), QAbstractAnimation::Running);
    EXPECT_NEAR(ViewAnimations::rotationAngle(&button), 90.0, 0.5);
    EXPECT_TRUE(ViewAnimations::isAnimating(&button, Kind::rotation));
}

TEST_F(AnimationGui, TheSpinTurnsThePicture)
{
    QWidget bar(host);
    bar.setGeometry(0, 0, 40, 40);
    bar.setAutoFillBackground(true);
    QPalette p = bar.palette();
    p.setColor(QPalette::Window, Qt::white);
    bar.setPalette(p);
    auto *mark = new QWidget(&bar); // a black bar across the top
    mark->setGeometry(0, 0, 40, 8);
    mark->setAutoFillBackground(true);
    // bar holds its own copy of the palette, so reusing p leaves its background white.
    p.setColor(QPalette::Window, Qt::black);
    mark->setPalette(p);
    bar.show();
    ViewAnimations::startRotation(&bar, true, 1.0);
    ViewAnimations::animation(&bar, Kind::rotation)->setCurrentTime(500); // half a turn
    ViewAnimations::pauseAnimation(&bar);
    const QImage image = host->grab(QRect(0, 0, 40, 40)).toImage();
    // The grabbed image is in device pixels, so logical points are scaled: at a ratio of 2, (20,
    // 36) is read at (40, 72). The mark covers y 0 to 7 unturned and y 32 to 39 after half a turn
    // about the centre.
    const qreal dpr = image.devicePixelRatio();
    // Turned half way round, the bar lies at the bottom.
    EXPECT_LT(qGray(image.pixel(QPoint(20, 36) * dpr)), 60);
    EXPECT_GT(qGray(image.pixel(QPoint(20, 3) * dpr)), 200);
}

} // namespace
