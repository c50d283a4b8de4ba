/*
 * Checks the geometry, colour, font and flat-button helpers that the widgets are built from.
 * Calculations such as frame conversion, hex parsing and title placement run as plain tests on
 * literal numbers, while the tests that show widgets or resolve fonts use the GUI fixture. Frames
 * go in with a bottom-left origin and are compared in Qt's top-left one; for LayoutPin the parent
 * is then resized and the child's geometry read again.
 */
#include "GuiFixture.h"

#include "AppFont.h"
#include "AppKitGeometry.h"
#include "Colors.h"
#include "FlatButton.h"
#include "LayoutPin.h"

#include <QFontInfo>

namespace {
using WidgetBasicsGui = GuiFixture;
}

TEST(AppKitGeometry, BottomLeftFramesBecomeTopLeftFrames)
{
    struct Case
    {
        QRectF frame;
        qreal parentHeight;
        QRectF expected;
    };
    // The top edge is parentHeight - y - height: the second row gives 194 - 142 - 34 = 18. A frame
    // that starts above the parent is not clamped, so the last row gives 360 - 457 - 30 = -127.
    const Case cases[] = {
        {QRectF(0, 0, 282, 36), 194, QRectF(0, 158, 282, 36)},   // along the bottom edge
        {QRectF(124, 142, 34, 34), 194, QRectF(124, 18, 34, 34)}, // near the top
        {QRectF(0, 36, 282, 108), 194, QRectF(0, 50, 282, 108)},
        {QRectF(10, 0, 5, 410), 410, QRectF(10, 0, 5, 410)}, // full height
        {QRectF(111, 457, 60, 30), 360, QRectF(111, -127, 60, 30)}, // above the parent
    };
    for (const Case &c : cases)
        EXPECT_EQ(AppKitGeometry::toQt(c.frame, c.parentHeight), c.expected);
}

TEST_F(WidgetBasicsGui, PinnedFramesKeepTheirDistanceFromTheBottomWhenTheParentResizesGui)
{
    QWidget parent;
    parent.resize(181, 181);
    // Qt holds back the resize event of a hidden widget until it is shown, so the parent must be
    // visible for the later resizes to take effect at once.
    parent.show();
    auto *child = new QWidget(&parent);
    LayoutPin::appKitFrame(child, QRectF(0, 0, 141, 36));
    EXPECT_EQ(child->geometry(), QRect(0, 145, 141, 36));
    parent.resize(282, 194);
    EXPECT_EQ(child->geometry(), QRect(0, 158, 141, 36));

    auto *centred = new QWidget(&parent);
    LayoutPin::centre(centred, QSizeF(100, 50));
    // Half of the space left over on each axis: (282 - 100) / 2 = 91 and (194 - 50) / 2 = 72. At
    // 300 by 200 the same sum gives 100 and 75.
    EXPECT_EQ(centred->geometry(), QRect(91, 72, 100, 50));
    auto *filling = new QWidget(&parent);
    LayoutPin::fill(filling, QMarginsF(22, 0, 0, 0));
    parent.resize(300, 200);
    EXPECT_EQ(filling->geometry(), QRect(22, 0, 278, 200));
    EXPECT_EQ(centred->geometry(), QRect(100, 75, 100, 50));
}

TEST(Colors, HexTexts)
{
    struct Case
    {
        const char *hex;
        qreal alpha;
        QColor expected;
    };
    auto rgbF = [](qreal r, qreal g, qreal b, qreal a) { return QColor::fromRgbF(float(r), float(g), float(b), float(a)); };
    const Case cases[] = {
        {"#26294A", 1.0, rgbF(0x26 / 255.0, 0x29 / 255.0, 0x4A / 255.0, 1.0)},
        {"26294A", 1.0, rgbF(0x26 / 255.0, 0x29 / 255.0, 0x4A / 255.0, 1.0)},
        {"##26294A", 0.5, rgbF(0x26 / 255.0, 0x29 / 255.0, 0x4A / 255.0, 0.5)},
        {"888", 1.0, rgbF(8 / 15.0, 8 / 15.0, 8 / 15.0, 1.0)}, // three digits scale by 15
        {"F80", 1.0, rgbF(1.0, 8 / 15.0, 0.0, 1.0)},
        {"FFF", 1.0, rgbF(1.0, 1.0, 1.0, 1.0)},
        {"12345", 0.3, QColor(Qt::white)},   // wrong length: opaque white
        {"1234567", 0.3, QColor(Qt::white)},
        {"", 0.3, QColor(Qt::white)},
        {"zz0000", 0.4, rgbF(0.0, 0.0, 0.0, 0.4)}, // unreadable part reads as 0
    };
    for (const Case &c : cases) {
        const QColor got = colorFromHexString(QString::fromLatin1(c.hex), c.alpha);
        // QColor stores RGB channels as 16-bit integers, in steps of about 0.000015. A tolerance
        // of 0.0001 lets that rounding pass but still catches a channel that is off by one 8-bit
        // step, about 0.0039.
        EXPECT_NEAR(got.redF(), c.expected.redF(), 1e-4) << c.hex;
        EXPECT_NEAR(got.greenF(), c.expected.greenF(), 1e-4) << c.hex;
        EXPECT_NEAR(got.blueF(), c.expected.blueF(), 1e-4) << c.hex;
        EXPECT_NEAR(got.alphaF(), c.expected.alphaF(), 1e-3) << c.hex;
    }
}

TEST(Colors, ConstantsAreCreatedOnceWithTheirValues)
{
    // Comparing addresses shows that both calls return a reference to one object, not two equal
    // colours.
    EXPECT_EQ(&themeColor(), &themeColor());
    EXPECT_EQ(themeColor().name(), QStringLiteral("#26294a"));
    EXPECT_EQ(pageBackgroundColor(), themeColor());
    // The page background has the theme colour's value but must be an object of its own.
    EXPECT_NE(&pageBackgroundColor(), &themeColor());
    EXPECT_EQ(plainWhiteColor().name(), QStringLiteral("#ffffff"));
    EXPECT_EQ(actionBlueColor().name(), QStringLiteral("#1473e6"));
    EXPECT_NEAR(overlayBackgroundColor().alphaF(), 0.8, 1e-3);
    EXPECT_EQ(overlayBackgroundColor().name(), QStringLiteral("#1a1c26"));
    for (const QColor *c : {&themeColor(), &lightTextColor(), &slateBlueColor(), &accentOrangeColor(),
                            &lightBorderColor(), &actionBlueColor()})
        EXPECT_EQ(c->alphaF(), 1.0);
    EXPECT_EQ(fontName(FontWeight::light), QStringLiteral("PingFangSC-Light"));
    EXPECT_EQ(fontName(FontWeight::ultralight), QStringLiteral("PingFangSC-Ultralight"));
    EXPECT_EQ(pageShortSide, 181.0);
    EXPECT_EQ(pageLongSide, 207.0);
}

TEST_F(WidgetBasicsGui, FontsAreSizedInPixelsAndMapToTheCjkFaceGui)
{
    const QFont font = AppFont::named(QStringLiteral("PingFangSC-Regular"), 12);
    EXPECT_EQ(font.pixelSize(), 12);
    // QFont only holds the request; QFontInfo tells which family was really matched, so this fails
    // when the CJK face cannot be resolved.
    EXPECT_EQ(QFontInfo(font).family(), AppFont::cjkFamily());
    EXPECT_EQ(AppFont::named(QStringLiteral("PingFangSC-Light"), 14).weight(), QFont::Light);
}

TEST(FlatTitleButtonCell, TitlePosition)
{
    FlatTitleButtonCell cell;
    const QRectF frame(0, 10, 100, 40);
    const QSizeF oneLine(60, 16);
    // The title is centred and then raised by one: 10 + 12 - 1 = 21.
    EXPECT_DOUBLE_EQ(cell.titleTop(frame, oneLine, QStringLiteral("abc")), 10 + (40 - 16) * 0.5 - 1);
    cell.titleLines = 0;
    EXPECT_DOUBLE_EQ(cell.titleTop(frame, oneLine, QStringLiteral("a\nb")), 9);
    EXPECT_DOUBLE_EQ(cell.titleTop(frame, oneLine, QStringLiteral("abc")), 9); // no paragraph style
    cell.paragraphLineSpacing = 4;
    // 60 wide in 50: two lines, (40 - (4 + 32)) / 2 below the top.
    EXPECT_DOUBLE_EQ(cell.titleTop(QRectF(0, 10, 50, 40), oneLine, QStringLiteral("abc")), 10 + 2 - 1);
}

TEST_F(WidgetBasicsGui, FlatButtonsTitleColoursGui)
{
    FlatButton plain;
    EXPECT_EQ(plain.flatTitleColor(), QColor(Qt::transparent));
    plain.setFlatTitle(QStringLiteral("x"), Qt::red, AppFont::system(12));
    EXPECT_EQ(plain.flatTitleColor(), QColor(Qt::red));

    FlatButton flat;
    flat.applyFlatStyle();
    ASSERT_NE(flat.flatCell(), nullptr);
    EXPECT_EQ(flat.flatCell()->titleAlignment, Qt::AlignHCenter);
    EXPECT_EQ(flat.flatCell()->titleLines, 1);
    EXPECT_EQ(flat.layerBackgroundColor(), QColor(Qt::white));
    flat.setFlatTitle(QStringLiteral("<b>plain</b>"), themeColor(), AppFont::system(12), Qt::AlignLeft);
    EXPECT_EQ(flat.flatTitleColor(), themeColor());
    EXPECT_EQ(flat.flatCell()->titleAlignment, Qt::AlignLeft);

    // Drawn as it stands: the title colour shows and no markup is interpreted.
    flat.resize(120, 30);
    flat.setLayerBackgroundColor(Qt::white);
    // Full block characters give solid areas, so the middle row holds pixels of exactly the title
    // colour and not just blended edges.
    flat.setFlatTitle(QStringLiteral("██████"), Qt::red, AppFont::system(20), Qt::AlignHCenter);
    const QImage image = flat.grab().toImage();
    bool sawRed = false;
    for (int x = 0; x < image.width() && !sawRed; ++x)
        sawRed = image.pixelColor(x, image.height() / 2) == QColor(Qt::red);
    EXPECT_TRUE(sawRed);
}
