#include "PurchaseUi.h"

#include <QLabel>
#include <QPainter>

#include "AppConfig.h"
#include "AppFont.h"
#include "Colors.h"
#include "FlatButton.h"
#include "HUD.h"
#include "ImageCache.h"
#include "ImageAssets.h"
#include "LayoutPin.h"
#include "Localized.h"
#include "ReplyNumbers.h"

namespace {
// The translation context of the texts written in this file.
constexpr const char *kTexts = "PurchaseUi";
} // namespace

namespace PurchaseUi {

QString apiUrl(const char *path)
{
    return AppConfig::URLConfigClass::shared().apiBaseURL() + QString::fromLatin1(path);
}

QString moneyText(qint64 cents)
{
    const QString sign = cents < 0 ? QStringLiteral("-") : QString();
    const quint64 abs = cents < 0 ? quint64(0) - quint64(cents) : quint64(cents);
    const quint64 rest = abs % 100;
    QString text = sign + QString::number(abs / 100);
    if (rest != 0)
        text += QLatin1Char('.') + QStringLiteral("%1").arg(rest, 2, 10, QLatin1Char('0'));
    return text;
}

QString moneyText2(qint64 cents)
{
    const QString sign = cents < 0 ? QStringLiteral("-") : QString();
    const quint64 abs = cents < 0 ? quint64(0) - quint64(cents) : quint64(cents);
    return sign + QString::number(abs / 100) + QLatin1Char('.') + QStringLiteral("%1").arg(abs % 100, 2, 10, QLatin1Char('0'));
}

QString discountText(double percent)
{
    // Tenths of the price, kept to one decimal: 85 -> 8.5, 80 -> 8, 75 -> 7.5,
    // -8 -> -0.8. A value beyond what a whole number holds shows nothing.
    const std::optional<qint64> tenthsTimesTen = ReplyNumbers::rounded(percent);
    if (!tenthsTimesTen)
        return QString();
    const QString sign = *tenthsTimesTen < 0 ? QStringLiteral("-") : QString();
    const qint64 magnitude = qAbs(*tenthsTimesTen);
    const qint64 whole = magnitude / 10;
    const qint64 rest = magnitude % 10;
    return sign + QString::number(whole) + (rest == 0 ? QString() : QLatin1Char('.') + QString::number(rest));
}

QString networkErrorText()
{
    return Localized::text(kTexts, "网络错误,请重试");
}

void showMessage(const QString &message, QWidget *container)
{
    (new HUD(Localized::text(kTexts, "正在请求...")))->show(Localized::text(kTexts, message), container, HUD::UIStyle::text(), true, 1.5);
}

FlatButton *flatLabel(QWidget *parent, const QString &title, const QColor &color, qreal size, Qt::Alignment alignment,
                      const QRectF &frame)
{
    auto *b = new FlatButton(parent);
    b->applyFlatStyle();
    b->setLayerBackgroundColor(Qt::transparent);
    b->setFlatTitle(title, color, AppFont::system(size), alignment);
    if (!frame.isNull())
        LayoutPin::appKitFrame(b, frame);
    return b;
}

FlatButton *imageButton(QWidget *parent, const QString &name, const QRectF &frame)
{
    auto *b = new FlatButton(parent);
    b->applyFlatStyle();
    b->setLayerBackgroundColor(Qt::transparent);
    b->setImage(image(name));
    if (!frame.isNull())
        LayoutPin::appKitFrame(b, frame);
    return b;
}

void setRuns(QLabel *label, const QList<Run> &runs)
{
    QString html;
    for (const Run &run : runs) {
        html += QStringLiteral("<span style=\"color:%1; font-family:'%2'; font-size:%3px; font-weight:%4\">%5</span>")
                    .arg(run.color.name(), run.font.family())
                    .arg(run.font.pixelSize() > 0 ? run.font.pixelSize() : qRound(run.font.pointSizeF()))
                    .arg(run.font.bold() ? 700 : 400)
                    .arg(run.text.toHtmlEscaped().replace(QLatin1Char(' '), QStringLiteral("&nbsp;")));
    }
    label->setTextFormat(Qt::RichText);
    label->setText(html);
    label->setProperty("velto.plainText", [&runs] {
        QString plain;
        for (const Run &run : runs)
            plain += run.text;
        return plain;
    }());
}

QLabel *runsLabel(QWidget *parent, const QList<Run> &runs, Qt::Alignment alignment)
{
    auto *label = new QLabel(parent);
    label->setAlignment(alignment | Qt::AlignVCenter);
    label->setAttribute(Qt::WA_TranslucentBackground);
    label->setTextInteractionFlags(Qt::NoTextInteraction);
    setRuns(label, runs);
    return label;
}

void markData(QWidget *widget)
{
    widget->setProperty("velto.data", true);
}

bool isData(const QWidget *widget)
{
    for (const QWidget *w = widget; w; w = w->parentWidget())
        if (w->property("velto.data").toBool())
            return true;
    return false;
}

QPixmap image(const QString &name)
{
    return ImageAssets::named(name);
}

QPixmap planPicture(const QString &name, const QString &price, const QSize &size)
{
    QPixmap picture(size * 2);
    picture.setDevicePixelRatio(2);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box(0.5, 0.5, size.width() - 1, size.height() - 1);
    painter.setPen(QPen(slateBlueColor(), 1));
    painter.setBrush(colorFromHexString(QStringLiteral("#EEF3FB"), 1));
    painter.drawRoundedRect(box, 4, 4);
    painter.setPen(themeColor());
    QFont font = AppFont::system(qMax<qreal>(8, qMin<qreal>(size.height() / 3.2, size.width() / 6.0)));
    painter.setFont(font);
    if (size.height() > size.width()) {
        painter.drawText(box.adjusted(4, 8, -4, -box.height() / 2), Qt::AlignCenter | Qt::TextWordWrap, name);
        font.setBold(true);
        painter.setFont(font);
        painter.drawText(box.adjusted(4, box.height() / 2, -4, -8), Qt::AlignCenter, QStringLiteral("￥") + price);
    } else {
        painter.drawText(box.adjusted(8, 0, -8, 0), Qt::AlignVCenter | Qt::AlignLeft, name);
        painter.drawText(box.adjusted(8, 0, -8, 0), Qt::AlignVCenter | Qt::AlignRight, QStringLiteral("￥") + price);
    }
    return picture;
}

void loadRemoteImage(QLabel *label, const QString &url, const QPixmap &fallback)
{
    // Through the image cache: raster pictures only, decoded at the label's
    // size on a worker; the fallback stays until the picture comes, and when
    // it fails.
    const QString address = !url.isEmpty() && isUsableServiceUrl(url) ? url : QString();
    ImageCache::shared().show(label, address, [label, fallback](const QPixmap &picture) {
        label->setPixmap(picture.isNull() ? fallback : picture);
    });
}

} // namespace PurchaseUi
