/*
 * Draws one clickable menu row out of three child labels and a background colour that the row
 * paints itself. The mouse handlers turn a press and release into a call of the stored action,
 * with the row as argument. Hovering and the owner both set the same background colour, and
 * isSelect decides whether it survives the pointer leaving. Child positions are computed on
 * resize, so they follow whatever height the owner gives the row.
 */
#include "MenuItemView.h"

#include "AppFont.h"
#include "BaseVC.h"
#include "Colors.h"
#include "ImageAssets.h"
#include "Localized.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPainter>

MenuItemView::MenuItemView(const char *titleKey, const QString &icon, QWidget *parent)
    : QWidget(parent), m_titleKey(titleKey), m_iconName(icon)
{
    setAttribute(Qt::WA_Hover);
    m_icon = new QLabel(this);
    m_icon->setPixmap(ImageAssets::named(icon));
    m_icon->setScaledContents(true);
    m_icon->setGeometry(24, 0, 16, 16);

    m_title = new QLabel(this);
    m_title->setTextFormat(Qt::PlainText);
    m_title->setFont(AppFont::named(QStringLiteral("PingFangSC-Regular"), 14));
    QPalette p = m_title->palette();
    p.setColor(QPalette::WindowText, titleColor());
    m_title->setPalette(p);
    m_title->setText(Localized::string(titleKey));

    m_dot = new QLabel(this);
    m_dot->setPixmap(ImageAssets::named(QStringLiteral("dot")));
    m_dot->setScaledContents(true);
    m_dot->hide();
    // The labels let the mouse through, so presses and releases reach the row itself, in its own
    // coordinates.
    for (QWidget *w : {static_cast<QWidget *>(m_icon), static_cast<QWidget *>(m_title), static_cast<QWidget *>(m_dot)})
        w->setAttribute(Qt::WA_TransparentForMouseEvents);
}

MenuItemView::~MenuItemView() = default;

QColor MenuItemView::hoverColor()
{
    return colorFromHexString(QStringLiteral("#EBEFF3"), 1.0);
}

// The titles stand on the menu's light grey (#F5F6F8): they are drawn in the
// theme's navy, which reads on it, selected or not.
QColor MenuItemView::titleColor()
{
    return themeColor();
}

void MenuItemView::setShowDot(bool show)
{
    m_isShowDot = show;
    m_dot->setVisible(show);
}

void MenuItemView::addTarget(std::function<void(MenuItemView *)> action)
{
    m_action = std::move(action);
}

void MenuItemView::setBackgroundColor(const QColor &color)
{
    m_background = color;
    update();
}

void MenuItemView::mousePressEvent(QMouseEvent *event)
{
    m_pressed = event->button() == Qt::LeftButton;
}

void MenuItemView::mouseReleaseEvent(QMouseEvent *event)
{
    // A click needs a left press on this row and a left release still inside it; dragging off
    // before letting go cancels it.
    const bool click = m_pressed && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    m_pressed = false;
    if (click && m_action)
        m_action(this);
}

void MenuItemView::enterEvent(QEnterEvent *)
{
    // While a page is presented over the window the row does not light up; leaving is still
    // handled, so a colour set earlier gets cleared.
    if (isPresentationMaskShown())
        return;
    setBackgroundColor(hoverColor());
}

void MenuItemView::leaveEvent(QEvent *)
{
    // A selected row keeps its colour when the pointer leaves, since the hover colour also marks
    // the selection.
    if (isSelect)
        return;
    setBackgroundColor(Qt::transparent);
}

void MenuItemView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // Children are placed here: icon 16 x 16 at 24 from the left, vertically
    // centred; the title 16 after it to the right edge; the dot on the icon's
    // top-right corner.
    const int iconTop = (height() - 16) / 2;
    // In a row 46 high the icon's top is (46 - 16) / 2 = 15. The title starts at x = 56, and the
    // dot at x = 34 ends flush with the icon's right edge at 40.
    m_icon->setGeometry(24, iconTop, 16, 16);
    const int titleHeight = qMax(16, m_title->sizeHint().height());
    m_title->setGeometry(24 + 16 + 16, (height() - titleHeight) / 2, qMax(0, width() - 56), titleHeight);
    m_dot->setGeometry(24 + 16 - 6, iconTop, 6, 6);
}

void MenuItemView::paintEvent(QPaintEvent *)
{
    if (m_background.alpha() == 0)
        return;
    QPainter painter(this);
    painter.fillRect(rect(), m_background);
}

void MenuItemView::changeEvent(QEvent *event)
{
    // The key is kept, not just the text, so that the title can be looked up again in the new
    // language.
    if (event->type() == QEvent::LanguageChange)
        m_title->setText(Localized::string(m_titleKey.constData()));
    QWidget::changeEvent(event);
}
