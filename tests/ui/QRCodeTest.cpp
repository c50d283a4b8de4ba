#include "GuiFixture.h"

#include "QRCode.h"

#include <ZXing/ReadBarcode.h>

#include <QPainter>
#include <QSet>

namespace {

// Reads a QR code back with ZXing; nothing when none is found.
std::optional<QString> decode(const QImage &image)
{
    const QImage grey = image.convertToFormat(QImage::Format_Grayscale8);
    const ZXing::ImageView view(grey.constBits(), grey.width(), grey.height(), ZXing::ImageFormat::Lum,
                                int(grey.bytesPerLine()));
    ZXing::DecodeHints hints;
    hints.setFormats(ZXing::BarcodeFormat::QRCode);
    hints.setTryHarder(true);
    const ZXing::Result result = ZXing::ReadBarcode(view, hints);
    if (!result.isValid())
        return std::nullopt;
    const std::wstring text = result.text();
    return QString::fromStdWString(text);
}

QImage logo()
{
    QImage image(64, 64, QImage::Format_ARGB32);
    image.fill(QColor(0xFF, 0x88, 0x3E));
    QPainter painter(&image);
    painter.fillRect(QRect(16, 16, 32, 32), QColor(0x26, 0x29, 0x4A));
    return image;
}

TEST(QRCode, TextsDecodeBackExactlyWithAndWithoutTheLogo)
{
    const QString texts[] = {
        QStringLiteral("https://www.velto.example/share.html?channel=share"),
        QStringLiteral("推广码【VELTO-2024】用Lorin！上脸书、玩油管，一键急速连接！"),
        QStringLiteral("Velto 加速器 · 邀请你一起加速 🚀"),
        QStringLiteral("x"),
    };
    for (const QString &text : texts) {
        for (const bool withLogo : {false, true}) {
            SCOPED_TRACE(text.toStdString() + (withLogo ? " with logo" : " without logo"));
            const QImage image = QRCode::makeImage(text, withLogo ? logo() : QImage());
            ASSERT_FALSE(image.isNull());
            EXPECT_EQ(image.size(), QSize(300, 300));
            EXPECT_EQ(decode(image), std::optional<QString>(text));
        }
    }
}

TEST(QRCode, ModulesHaveHardEdges)
{
    const QImage image = QRCode::makeImage(QStringLiteral("推广码 hard edges"));
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            colours.insert(image.pixel(x, y) & 0xFFFFFF);
    EXPECT_EQ(colours, (QSet<QRgb>{0x000000, 0xFFFFFF}));
}

TEST(QRCode, TheLogoCoversOnlyTheCentre)
{
    const QString text = QStringLiteral("https://www.velto.example/download/ios");
    const QImage plain = QRCode::makeImage(text);
    const QImage marked = QRCode::makeImage(text, logo());
    const QRect centre(126, 126, 48, 48);
    int differences = 0;
    for (int y = 0; y < 300; ++y)
        for (int x = 0; x < 300; ++x)
            if (plain.pixel(x, y) != marked.pixel(x, y)) {
                ++differences;
                EXPECT_TRUE(centre.contains(x, y)) << x << "," << y;
            }
    EXPECT_GT(differences, 0);
    EXPECT_EQ(QColor(marked.pixel(150, 150)), QColor(0x26, 0x29, 0x4A));
}

TEST(QRCode, TextsThatCannotBeEncodedGiveANullImage)
{
    EXPECT_TRUE(QRCode::makeImage(QString()).isNull());
    EXPECT_TRUE(QRCode::makeImage(QString(2332, QLatin1Char('a'))).isNull());
    EXPECT_TRUE(QRCode::makeImage(QString(800, QChar(0x4E2D)), logo()).isNull()); // 2400 UTF-8 bytes
    EXPECT_FALSE(QRCode::makeImage(QString(2300, QLatin1Char('a'))).isNull());
}

} // namespace
