#include "ImageAssets.h"

#include <QCoreApplication>
#include <QFile>

#include <utility>
#include <QHash>
#include <QPainter>
#include <QPainterPath>

namespace {

QPixmap canvas(qreal side)
{
    return ImageAssets::canvas(side);
}

QPixmap drawLoading()
{
    QPixmap p = canvas(28);
    QPainter painter(&p);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(Qt::white, 3.0, Qt::SolidLine, Qt::RoundCap);
    painter.setPen(pen);
    painter.drawArc(QRectF(3, 3, 22, 22), 90 * 16, 270 * 16);
    pen.setColor(QColor(255, 255, 255, 90));
    painter.setPen(pen);
    painter.drawArc(QRectF(3, 3, 22, 22), 0, 90 * 16);
    return p;
}

QPixmap drawSuccess()
{
    QPixmap p = canvas(18);
    QPainter painter(&p);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Qt::white, 1.6));
    painter.drawEllipse(QRectF(1, 1, 16, 16));
    QPainterPath tick;
    tick.moveTo(5, 9.2);
    tick.lineTo(8, 12);
    tick.lineTo(13, 6.2);
    painter.setPen(QPen(Qt::white, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawPath(tick);
    return p;
}

QPixmap drawClose()
{
    QPixmap p = canvas(16);
    QPainter painter(&p);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(0x98, 0x9E, 0xA6), 1.8, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(QPointF(4, 4), QPointF(12, 12));
    painter.drawLine(QPointF(12, 4), QPointF(4, 12));
    return p;
}

QPixmap drawCry()
{
    QPixmap p = canvas(34);
    QPainter painter(&p);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0xFF, 0xC8, 0x3D));
    painter.drawEllipse(QRectF(1, 1, 32, 32));
    painter.setBrush(QColor(0x4A, 0x3B, 0x1F));
    painter.drawEllipse(QRectF(10, 11, 4, 5));
    painter.drawEllipse(QRectF(20, 11, 4, 5));
    painter.setBrush(QColor(0x5B, 0xB6, 0xF2));
    painter.drawEllipse(QRectF(9.5, 17, 3.5, 5));
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(QColor(0x4A, 0x3B, 0x1F), 1.8, Qt::SolidLine, Qt::RoundCap));
    painter.drawArc(QRectF(11, 21, 12, 8), 20 * 16, 140 * 16);
    return p;
}

QPixmap drawBack()
{
    QPixmap p = canvas(22);
    QPainter painter(&p);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(0x79, 0x80, 0x85), 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    QPainterPath chevron;
    chevron.moveTo(13.5, 5);
    chevron.lineTo(7.5, 11);
    chevron.lineTo(13.5, 17);
    painter.drawPath(chevron);
    return p;
}

QPixmap fromResources(const QString &name)
{
    for (const QString &suffix : {QStringLiteral(".svg"), QStringLiteral(".png")}) {
        const QString path = QStringLiteral(":/images/") + name + suffix;
        if (QFile::exists(path)) {
            QPixmap pixmap(path);
            if (!pixmap.isNull())
                return pixmap;
        }
    }
    return QPixmap();
}

} // namespace

namespace {
// Pixmaps belong to the GUI application object: the cache is emptied when
// that goes (not among the program's statics, after it).
QHash<QString, QPixmap> *cache = nullptr;

void dropCache()
{
    delete std::exchange(cache, nullptr);
}

QHash<QString, QPixmap> &imageCache()
{
    if (!cache) {
        cache = new QHash<QString, QPixmap>();
        qAddPostRoutine(dropCache);
    }
    return *cache;
}
} // namespace

int ImageAssets::cachedImageCount()
{
    return cache ? int(cache->size()) : 0;
}

QPixmap ImageAssets::named(const QString &name)
{
    QHash<QString, QPixmap> &images = imageCache();
    const auto it = images.constFind(name);
    if (it != images.constEnd())
        return it.value();
    QPixmap pixmap = fromResources(name);
    if (pixmap.isNull()) {
        if (name == QLatin1String("loading"))
            pixmap = drawLoading();
        else if (name == QLatin1String("hud_success"))
            pixmap = drawSuccess();
        else if (name == QLatin1String("close"))
            pixmap = drawClose();
        else if (name == QLatin1String("cry"))
            pixmap = drawCry();
        else if (name == QLatin1String("jsBack"))
            pixmap = drawBack();
    }
    images.insert(name, pixmap);
    return pixmap;
}

QPixmap ImageAssets::canvas(qreal side)
{
    constexpr qreal kRatio = 2.0;
    QPixmap pixmap(int(side * kRatio), int(side * kRatio));
    pixmap.setDevicePixelRatio(kRatio);
    pixmap.fill(Qt::transparent);
    return pixmap;
}
