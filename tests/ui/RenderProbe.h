#pragma once

// Looks at rendered pages: colours of pixels and whether texts fit the
// widgets that draw them. Header only, shared by the GUI tests of the pages.

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QColor>
#include <QComboBox>
#include <QFontMetricsF>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QRect>
#include <QStringList>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QStyleOptionFrame>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <functional>

#include "FlatButton.h"

namespace renderprobe {

// The widget as it is drawn, one image pixel per logical pixel.
inline QImage render(QWidget *widget)
{
    QImage image = widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
    if (image.devicePixelRatio() != 1.0)
        image = image.scaled(widget->size(), Qt::IgnoreAspectRatio, Qt::FastTransformation);
    return image;
}

// WCAG relative luminance and contrast ratio (1 .. 21).
inline double luminance(const QColor &color)
{
    auto channel = [](double c) { return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(color.redF()) + 0.7152 * channel(color.greenF()) + 0.0722 * channel(color.blueF());
}

inline double contrast(const QColor &a, const QColor &b)
{
    const double la = luminance(a);
    const double lb = luminance(b);
    return (qMax(la, lb) + 0.05) / (qMin(la, lb) + 0.05);
}

// The highest contrast against background of any pixel inside rect: how
// well the most visible stroke of what is drawn there stands out.
inline double bestContrast(const QImage &image, const QRect &rect, const QColor &background)
{
    double best = 1.0;
    const QRect area = rect.intersected(image.rect());
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            best = qMax(best, contrast(QColor(image.pixel(x, y)), background));
    return best;
}

inline QRect rectIn(const QWidget *widget, const QWidget *ancestor)
{
    return QRect(widget->mapTo(ancestor, QPoint(0, 0)), widget->size());
}

// One text that does not fit where it is drawn.
struct Misfit
{
    QString widget; // object name or class, and the text
    QString why;
};

inline QString describe(const QWidget *w, const QString &text)
{
    const QString name = w->objectName().isEmpty() ? QString::fromLatin1(w->metaObject()->className()) : w->objectName();
    return name + QStringLiteral(" \"") + text + QStringLiteral("\"");
}

// True when the rect (in the widget's coordinates) is inside each of the
// widget's ancestors up to root, which would otherwise cut it off.
inline bool insideAncestors(const QWidget *w, QRectF rect, const QWidget *root)
{
    if (w == root)
        return true;
    rect.translate(w->pos());
    const QWidget *current = w->parentWidget();
    while (current) {
        // A scrolled list cuts its rows by design.
        if (auto *area = qobject_cast<const QAbstractScrollArea *>(current->parentWidget());
            area && area->viewport() == current)
            return true;
        if (!QRectF(current->rect()).adjusted(-1, -1, 1, 1).contains(rect))
            return false;
        if (current == root)
            break;
        rect.translate(current->pos());
        current = current->parentWidget();
    }
    return true;
}

// The pixels of a flat button's title: those nearer the title's colour than
// the background's.
inline int titlePixels(const QImage &image, const QColor &title, const QColor &background)
{
    auto distance = [](const QColor &a, const QColor &b) {
        return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
    };
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c(image.pixel(x, y));
            if (distance(c, title) < distance(c, background))
                ++count;
        }
    return count;
}

// How many pixels of the button's title its bounds cut off: the title drawn
// as the button draws it, against the same title in the button grown by a
// margin on every side (so nothing of it can be cut there).
inline int inkLostToTheBounds(FlatButton *button)
{
    constexpr int pad = 16;
    const QRect geometry = button->geometry();
    const QColor title = button->flatCell()->titleColor;
    QImage shown = button->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QColor layer = button->layerBackgroundColor();
    const QColor background =
        layer.isValid() && layer.alpha() == 255 ? layer : QColor(shown.pixel(0, shown.height() - 1));
    // A border in the title's colour would grow with the button: both
    // pictures are taken without it.
    const QColor borderColor = button->layerBorderColor();
    const qreal borderWidth = button->layerBorderWidth();
    if (borderWidth > 0) {
        button->setLayerBorder(borderColor, 0);
        shown = button->grab().toImage().convertToFormat(QImage::Format_RGB32);
    }
    button->setGeometry(geometry.adjusted(-pad, -pad, pad, pad));
    QImage full = button->grab().toImage().convertToFormat(QImage::Format_RGB32);
    button->setGeometry(geometry);
    if (borderWidth > 0)
        button->setLayerBorder(borderColor, borderWidth);
    const int lost = titlePixels(full, title, background) - titlePixels(shown, title, background);
    return lost > 2 ? lost : 0; // a stray antialiased pixel is no cut
}

// Every visible text of the page's widgets that is cut off: a flat title
// wider or taller than its button (or than a parent that clips it), a
// placeholder wider than its field, a combo box item wider than the box.
inline QList<Misfit> clippedTexts(QWidget *root)
{
    QList<Misfit> misfits;
    QList<QWidget *> widgets = root->findChildren<QWidget *>();
    for (QWidget *w : std::as_const(widgets)) {
        if (!w->isVisibleTo(root) || w->width() <= 0)
            continue;
        if (auto *button = qobject_cast<FlatButton *>(w); button && button->flatCell() && !button->text().isEmpty()) {
            const QString text = button->text();
            const int lost = inkLostToTheBounds(button);
            if (lost > 0) {
                misfits.append({describe(w, text), QStringLiteral("%1 pixels of the title cut off in %2 x %3")
                                                        .arg(lost).arg(button->width()).arg(button->height())});
                continue;
            }
            // The title's line, where the button places it, inside the parents.
            const QFontMetricsF metrics(button->font());
            const qreal width = metrics.horizontalAdvance(text.section(u'\n', 0, 0));
            qreal x = 0;
            if (button->flatCell()->titleAlignment & Qt::AlignHCenter)
                x = (button->width() - width) / 2.0;
            else if (button->flatCell()->titleAlignment & Qt::AlignRight)
                x = button->width() - width;
            const qreal top = (button->height() - metrics.height()) / 2.0 - 1.0;
            if (!insideAncestors(w, QRectF(x, top, width, metrics.height()), root))
                misfits.append({describe(w, text), QStringLiteral("cut off by a parent")});
            continue;
        }
        if (auto *field = qobject_cast<QLineEdit *>(w)) {
            const QString text = field->text().isEmpty() ? field->placeholderText() : field->text();
            if (text.isEmpty() || field->echoMode() != QLineEdit::Normal)
                continue;
            const QFontMetricsF metrics(field->font());
            const QMargins margins = field->textMargins();
            // The text goes inside the frame the style draws, where QLineEdit
            // keeps 2 pixels on each side of it and centres its line in the
            // height: the ink must show.
            QStyleOptionFrame frame;
            frame.initFrom(field);
            frame.rect = field->contentsRect();
            frame.lineWidth = field->hasFrame() ? field->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &frame, field) : 0;
            frame.midLineWidth = 0;
            frame.state |= QStyle::State_Sunken;
            const QRect contents = field->style()->subElementRect(QStyle::SE_LineEditContents, &frame, field);
            const int room = contents.width() - margins.left() - margins.right() - 4;
            const qreal lineTop = contents.top() + (contents.height() - metrics.height()) / 2.0;
            const QRectF ink = metrics.tightBoundingRect(text).translated(0, lineTop + metrics.ascent());
            // What QLineEdit takes for the text's width: it scrolls the text
            // (and cuts its start) when that is more than the room.
            if (qRound(metrics.horizontalAdvance(text)) + 1 > room || ink.top() < contents.top() - 1 ||
                ink.bottom() > contents.bottom() + 2)
                misfits.append({describe(w, text), QStringLiteral("needs %1, has %2")
                                                        .arg(metrics.horizontalAdvance(text)).arg(room)});
            continue;
        }
        if (auto *box = qobject_cast<QComboBox *>(w)) {
            for (int i = 0; i < box->count(); ++i) {
                const QString text = box->itemText(i);
                // The text area of the box is what its style leaves beside the arrow.
                QStyleOptionComboBox option;
                option.initFrom(box);
                const QRect field = box->style()->subControlRect(QStyle::CC_ComboBox, &option,
                                                                 QStyle::SC_ComboBoxEditField, box);
                const QFontMetricsF metrics(box->font());
                if (metrics.horizontalAdvance(text) > field.width() + 0.5 || metrics.height() > box->height())
                    misfits.append({describe(w, text), QStringLiteral("needs %1, has %2")
                                                            .arg(metrics.horizontalAdvance(text)).arg(field.width())});
            }
            continue;
        }
        if (auto *label = qobject_cast<QLabel *>(w); label && !label->text().isEmpty()) {
            const QSize need = label->wordWrap()
                ? QSize(label->width(), label->heightForWidth(label->width()))
                : label->sizeHint();
            if (need.width() > label->width() || need.height() > label->height())
                misfits.append({describe(w, label->text()), QStringLiteral("needs %1 x %2, has %3 x %4")
                                                                .arg(need.width()).arg(need.height())
                                                                .arg(label->width()).arg(label->height())});
            else if (!insideAncestors(w, QRectF(QPointF(0, 0), QSizeF(label->size())), root))
                misfits.append({describe(w, label->text()), QStringLiteral("cut off by a parent")});
        }
    }
    return misfits;
}

// The visible texts of the page's widgets (titles, placeholders, items),
// with the widget each is in; skip filters out widgets that show data.
struct ShownText
{
    const QWidget *widget;
    QString text;
};

inline QList<ShownText> shownTexts(QWidget *root, const std::function<bool(const QWidget *)> &skip = {})
{
    QList<ShownText> texts;
    for (QWidget *w : root->findChildren<QWidget *>()) {
        if (!w->isVisibleTo(root) || (skip && skip(w)))
            continue;
        if (auto *button = qobject_cast<QAbstractButton *>(w))
            texts.append({w, button->text()});
        else if (auto *field = qobject_cast<QLineEdit *>(w))
            texts.append({w, field->text().isEmpty() ? field->placeholderText() : field->text()});
        else if (auto *box = qobject_cast<QComboBox *>(w))
            for (int i = 0; i < box->count(); ++i)
                texts.append({w, box->itemText(i)});
        else if (auto *label = qobject_cast<QLabel *>(w))
            texts.append({w, label->text()});
    }
    return texts;
}

inline bool hasHan(const QString &text)
{
    for (QChar c : text)
        if (c.script() == QChar::Script_Han)
            return true;
    return false;
}

// Characters that only one of the two scripts writes, taken from the pairs of
// the interface's own texts (characters both scripts use, such as 后, 于, 游 or
// 覆, are left out).
inline const QString &simplifiedOnly()
{
    static const QString chars = QStringLiteral(
        "专两个为乐买们价众优会传体兑关内册击则删务动励区协单压发变号吗启员国图场处复奖宝实对导将属帮应开当录态戏户扫"
        "护择换据数断无时显暂机权条检气浏满点状码确礼稳签类级线组细绑络统继续维缓网联节获见观规视览订认让议记设访证识"
        "试询该详语误说请读败账购贴费资赠赶转软载输过运还这进连迟适选邮钟钮链错长门闭问间闻际随隐页频题额馈验");
    return chars;
}

inline const QString &traditionalOnly()
{
    static const QString chars = QStringLiteral(
        "並個們傳價優兌內兩冊刪則動務勵區協員問啟單嗎國圖場壓實寶將專對導屬幫後復態應戲戶掃換擇據敗數斷於時暫會條樂"
        "機檢權滿瀏為無狀獎獲當發眾確碼禮穩節簽級細組絡統綁維網線緩繫繼續聞聯號製複見規視覽觀訂記訪設註詢試詳認語誤"
        "請證議護讀變買費貼資賬購贈趕軟載輸轉連週進遊運過適遲選郵錄錯鏈鐘長開間關際隨隱頁頻題額類顯餘饋驗體麼點");
    return chars;
}

// The texts that hold a character of script (one of the two above).
inline QStringList inScript(const QStringList &texts, const QString &script)
{
    QStringList found;
    for (const QString &text : texts)
        if (std::any_of(text.cbegin(), text.cend(), [&](QChar c) { return script.contains(c); }))
            found << text;
    return found;
}

// Whether text holds a character that traditional Chinese writes otherwise.
inline bool hasSimplifiedForm(const QString &text)
{
    return !inScript({text}, simplifiedOnly()).isEmpty();
}

inline QString join(const QList<Misfit> &misfits)
{
    QStringList lines;
    for (const Misfit &m : misfits)
        lines << m.widget + QStringLiteral(": ") + m.why;
    return lines.join(QLatin1Char('\n'));
}

} // namespace renderprobe
