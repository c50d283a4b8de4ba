/*
 * Builds an alert box of fixed size and turns its clicks into a result or a dismissal. The
 * constructor creates the view with all its children at once, so the setters can rely on the
 * widgets being there. A setter stores the new value, updates the widget that shows it and, where
 * the message is concerned, measures it again. Item buttons are thrown away and rebuilt whenever
 * the list changes.
 */
#include "AlertVC.h"

#include "AppFont.h"
#include "Colors.h"
#include "FlatButton.h"
#include "ImageAssets.h"
#include "LayerView.h"
#include "LayoutPin.h"

#include <QFontMetricsF>
#include <QLabel>

#include <cmath>

namespace {

// The frames below are computed from these two numbers, and preferredSize returns them, so the box
// is shown at the size it was laid out for.
constexpr qreal kWidth = 280;
constexpr qreal kHeight = 190;

QColor textColor()
{
    return colorFromHexString(QStringLiteral("#1A1C36"), 1.0);
}

QFont textFont()
{
    return AppFont::named(QStringLiteral("PingFangSC-Regular"), 12);
}

} // namespace

AlertVC::AlertVC(const QString &alertTitle, const QString &message, const QPixmap &icon, const QStringList &items,
                 bool canClose, QObject *parent)
    : BaseVC(parent), m_canClose(canClose), m_message(message), m_alertTitle(alertTitle), m_icon(icon),
      m_items(items)
{
    setupUI();
}

AlertVC::~AlertVC() = default;

QSizeF AlertVC::preferredSize() const
{
    return QSizeF(kWidth, kHeight);
}

void AlertVC::setupUI()
{
    QWidget *root = view();
    // The page is always shown at its own size; the frames below are measured
    // from its bottom-left corner.
    root->resize(int(kWidth), int(kHeight));
    // A widget draws nothing outside its bounds: the shadow's colour becomes
    // a thin edge that sets the white box off a white page. It is drawn over
    // the children, so the item buttons at the corner do not cover it.
    auto *border = new LayerView(root);
    border->setObjectName(QStringLiteral("alertBorder"));
    border->setLayerBackgroundColor(Qt::transparent);
    border->setLayerBorder(colorFromHexString(QStringLiteral("#BEC7CD"), 1.0), 1.0);
    // The edge covers the whole box and lies on top, so it would otherwise take the clicks meant
    // for the buttons.
    border->setAttribute(Qt::WA_TransparentForMouseEvents);
    LayoutPin::fill(border);
    m_border = border;

    m_closeBtn = new FlatButton(root);
    m_closeBtn->setObjectName(QStringLiteral("alertClose"));
    m_closeBtn->applyFlatStyle();
    m_closeBtn->setLayerBackgroundColor(Qt::transparent);
    m_closeBtn->setImage(ImageAssets::named(QStringLiteral("close")));
    m_closeBtn->setFocusPolicy(Qt::NoFocus);
    // The button is created even when it stays hidden, so closeBtn() has something to return in
    // both cases.
    m_closeBtn->setHidden(!m_canClose);
    // Bottom edge at 190 - 32 = 158 and 16 high, which leaves 16 above it.
    LayoutPin::appKitFrame(m_closeBtn, QRectF(16, kHeight - 32, 16, 16));
    connect(m_closeBtn, &QPushButton::clicked, this, &AlertVC::closeItemDidClick);

    m_pageLab = new FlatButton(root);
    m_pageLab->setObjectName(QStringLiteral("alertTitle"));
    m_pageLab->applyFlatStyle();
    m_pageLab->setLayerBackgroundColor(Qt::transparent);
    m_pageLab->setFocusPolicy(Qt::NoFocus);
    m_pageLab->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_pageLab->setFlatTitle(m_alertTitle, textColor(), textFont());
    const qreal titleWidth = pageShortSide - 64;
    // The title's middle is 157 + 9 = 166 from the bottom, level with the middle of the close
    // button (158 + 8).
    LayoutPin::appKitFrame(m_pageLab, QRectF((kWidth - titleWidth) / 2, kHeight - 24 - 9, titleWidth, 18));

    // The message may run over several lines: it is wrapped between the title
    // and the item row, centred on the page.
    m_messageBtn = new FlatButton(root);
    m_messageBtn->setObjectName(QStringLiteral("alertMessage"));
    m_messageBtn->applyFlatStyle();
    m_messageBtn->setLayerBackgroundColor(Qt::transparent);
    m_messageBtn->setFocusPolicy(Qt::NoFocus);
    m_messageBtn->setAttribute(Qt::WA_TransparentForMouseEvents);
    // Just one of the two texts is visible at a time: the button's own title is blank while the
    // attributed message has characters.
    m_messageBtn->setFlatTitle(m_attMessage.isEmpty() ? m_message : QString(), textColor(), textFont(),
                               Qt::Alignment(m_messageAligment));
    m_messageBtn->flatCell()->titleLines = 0;

    // A child that fills the message button, so placeMessage has to size the button alone.
    m_attLabel = new QLabel(m_messageBtn);
    m_attLabel->setObjectName(QStringLiteral("alertAttMessage"));
    m_attLabel->setTextFormat(Qt::RichText);
    m_attLabel->setWordWrap(true);
    m_attLabel->setFont(textFont());
    m_attLabel->setOpenExternalLinks(false);
    QPalette palette = m_attLabel->palette();
    palette.setColor(QPalette::WindowText, textColor());
    m_attLabel->setPalette(palette);
    m_attLabel->setAlignment(Qt::Alignment(m_messageAligment) | Qt::AlignVCenter);
    m_attLabel->setText(m_attMessage);
    m_attLabel->setHidden(m_attMessage.isEmpty());
    LayoutPin::fill(m_attLabel);
    // Comes after the label is made, because the height of a rich message is asked from it.
    placeMessage();

    layoutItems();
}

void AlertVC::placeMessage()
{
    // Between the title and the item row at most; as high as its text, and
    // centred in the box.
    const qreal width = kWidth - 32;
    // The row and its gap of 6 are taken off twice because the message is centred: 190 - 2 * 46 =
    // 98. At that height its bottom edge is at (190 - 98) / 2 = 46, just 6 above the buttons.
    const qreal room = kHeight - 2 * (kItemHeight + 6);
    qreal textHeight = 0;
    if (!m_attMessage.isEmpty()) {
        textHeight = m_attLabel->heightForWidth(int(width));
    } else if (!m_message.isEmpty()) {
        // Wraps at the same width and with the same font as the button's title; the height of
        // 10000 only leaves room to measure.
        textHeight = QFontMetricsF(textFont())
                         .boundingRect(QRectF(0, 0, width, 10000), Qt::TextWordWrap | m_messageAligment, m_message)
                         .height();
    }
    // A text 33.4 high gives 34 + 2 = 36 and a bottom edge at 77. No text at all gives 2, which is
    // raised to 18; text higher than the room is held at 98.
    const qreal h = qBound<qreal>(18, std::ceil(textHeight) + 2, room);
    LayoutPin::appKitFrame(m_messageBtn, QRectF(16, (kHeight - h) / 2, width, h));
}

void AlertVC::layoutItems()
{
    QWidget *root = view();
    // Runs backwards so that the rightmost button comes first in m_itemBtns. For items A, B, C the
    // list is C, B, A, placed at x 208, 136 and 64, which reads A, B, C on screen.
    for (qsizetype i = m_items.size() - 1; i >= 0; --i) {
        auto *button = new FlatButton(root);
        button->setObjectName(QStringLiteral("alertItem%1").arg(i));
        button->applyFlatStyle();
        button->setLayerBackgroundColor(Qt::white);
        button->setFlatTitle(m_items.at(i), QColor(Qt::black), textFont());
        // The position in m_items, not in m_itemBtns, is what the click reports.
        const int index = int(i);
        connect(button, &QPushButton::clicked, this, [this, index] { itemDidClick(index); });
        m_itemBtns.append(button);
    }
    for (qsizetype k = 0; k < m_itemBtns.size(); ++k) {
        FlatButton *button = m_itemBtns.at(k);
        LayoutPin::appKitFrame(button, QRectF(kWidth - kItemWidth * qreal(k + 1), 0, kItemWidth, kItemHeight));
        // A child added to a parent that is already visible stays hidden until it is shown, as
        // happens when items change while the box is up.
        button->show();
    }
    // The rightmost button, which is the last item, gets the theme colour.
    if (!m_itemBtns.isEmpty())
        m_itemBtns.first()->setTitleColor(themeColor());
    // New buttons are stacked above their older siblings, so the edge has to be brought back to
    // the top after each rebuild.
    if (m_border)
        m_border->raise();
}

void AlertVC::reloadItems()
{
    for (FlatButton *button : std::as_const(m_itemBtns)) {
        LayoutPin::remove(button);
        button->hide();
        button->setParent(nullptr);
        // Deleted later and not here, since the reload may have been started by a click on one of
        // these very buttons, whose signal is still being delivered.
        button->deleteLater();
    }
    m_itemBtns.clear();
    layoutItems();
}

void AlertVC::setItems(const QStringList &items)
{
    m_items = items;
    reloadItems();
}

void AlertVC::setAlertTitle(const QString &title)
{
    m_alertTitle = title;
    m_pageLab->setText(title);
}

void AlertVC::setMessage(const QString &message)
{
    m_message = message;
    // While an attributed message is shown the plain one is only stored; it appears once
    // setAttMessage gets an empty string.
    if (m_attMessage.isEmpty())
        m_messageBtn->setText(message);
    placeMessage();
}

void AlertVC::setAttMessage(const QString &richText)
{
    m_attMessage = richText;
    m_attLabel->setText(richText);
    m_attLabel->setHidden(richText.isEmpty());
    m_messageBtn->setText(richText.isEmpty() ? m_message : QString());
    placeMessage();
}

void AlertVC::setMessageAligment(int alignment)
{
    m_messageAligment = alignment;
    m_messageBtn->flatCell()->titleAlignment = Qt::Alignment(alignment);
    m_messageBtn->update();
    m_attLabel->setAlignment(Qt::Alignment(alignment) | Qt::AlignVCenter);
    placeMessage();
}

void AlertVC::itemDidClick(int index)
{
    // The second item, for instance, reports 1. The call returns right after the handler without
    // touching the page again.
    if (complete) {
        VCCompleteDictionary result;
        result.insert(VCCompleteKey{}, index);
        complete(result);
        return;
    }
    // Without a handler nobody else could close the box: any item closes it.
    dismiss(false);
}

void AlertVC::closeItemDidClick()
{
    if (complete)
        complete(std::nullopt);
    // This slot can be called without the button, so the flag is checked here too: a box that may
    // not be closed reports no result but stays up.
    if (m_canClose)
        dismiss(false);
}
