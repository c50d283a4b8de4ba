/*
 * Builds a column of menu rows from a table and keeps one of them selected, with a mark bar beside
 * it. The constructor picks the rows to show from the configuration as it stands then, selects the
 * first kind and lays everything out. A click goes from the row to itemDidClick, which moves the
 * selection through select and then tells the owner's callback. m_items holds the rows on display,
 * while m_allRows also holds those created but kept hidden.
 */
#include "MenuView.h"

#include "Colors.h"
#include "ConfigManager.h"
#include "LayerView.h"
#include "base/NotificationCenter.h"

#include <QPainter>
#include <QPointer>

namespace {

struct RowSpec
{
    MenuType type;
    const char *key;
    const char *icon;
};

// The order here is the order on screen, and item() can only make kinds listed here.
constexpr RowSpec kRows[] = {
    {MenuType::VPN, "menu_vpn", "menu_lorin"},          {MenuType::BUY, "menu_buy", "menu_buy"},
    {MenuType::MY, "menu_my", "menu_my"},               {MenuType::NOTICE, "menu_notice", "menu_notice"},
    {MenuType::QUESTION, "menu_question", "question"}, {MenuType::FEEDBACK, "menu_feedback", "menu_feedback"},
    {MenuType::SHARE, "menu_share", "share"},          {MenuType::ABOUT, "menu_about", "menu_about"},
};

} // namespace

MenuView::MenuView(QWidget *parent) : QWidget(parent)
{
    const auto config = ConfigManager::shared().config();
    // Without a configuration the menu takes its short form. This is read once, so a configuration
    // arriving later does not change an existing menu.
    const bool full = config && config->is_Check != 1;
    for (const RowSpec &spec : kRows) {
        if (full || spec.type == MenuType::VPN || spec.type == MenuType::MY)
            m_items.append(item(spec.type));
    }
    m_currentItem = item(MenuType::VPN);
    // Marked by hand because select() would call placeRows(), which needs the mark bar that
    // setupUI() has yet to create.
    m_currentItem->isSelect = true;
    m_currentItem->setBackgroundColor(MenuItemView::hoverColor());
    setupUI();
    observeNotice();
}

MenuView::~MenuView()
{
    if (m_noticeObserver)
        NotificationCenter::defaultCenter().removeObserver(m_noticeObserver);
}

QColor MenuView::backgroundColor()
{
    return colorFromHexString(QStringLiteral("#F5F6F8"), 1.0);
}

MenuItemView *MenuView::item(MenuType type)
{
    // One row per kind: an existing row is returned before a new one is made. New rows start
    // hidden, and setupUI() shows just those in m_items.
    for (const QPointer<MenuItemView> &row : std::as_const(m_allRows))
        if (row && row->type == type)
            return row;
    for (const RowSpec &spec : kRows) {
        if (spec.type != type)
            continue;
        auto *row = new MenuItemView(spec.key, QString::fromLatin1(spec.icon), this);
        row->type = type;
        row->hide();
        row->addTarget([this](MenuItemView *clicked) { itemDidClick(clicked); });
        m_allRows.append(row);
        return row;
    }
    return nullptr;
}

void MenuView::setupUI()
{
    setAttribute(Qt::WA_StyledBackground, false);
    for (MenuItemView *row : std::as_const(m_items))
        row->show();
    auto *mark = new LayerView(this);
    mark->setObjectName(QStringLiteral("menuMark"));
    mark->setLayerBackgroundColor(themeColor());
    mark->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_markView = mark;
    placeRows();
}

void MenuView::setBottomInset(int inset)
{
    m_bottomInset = qMax(0, inset);
    placeRows();
}

void MenuView::placeRows()
{
    const int count = int(m_items.size());
    int top = kFirstRowTop;
    int rowHeight = kRowHeight;
    // With a height of 410, an inset of 60 and eight rows, 62 + 8 * 46 = 430 exceeds 350. The rows
    // then start at 16 and get (350 - 16) / 8 = 41 each, ending at 344.
    if (count > 0 && top + count * rowHeight > height() - m_bottomInset) {
        top = kCompactTop;
        rowHeight = qMin(kRowHeight, qMax(0, height() - m_bottomInset - top) / count);
    }
    for (MenuItemView *row : std::as_const(m_items)) {
        row->setGeometry(0, top, width(), rowHeight);
        top += rowHeight;
    }
    if (m_currentItem) {
        const QRect r = m_currentItem->geometry();
        // QRect::center() rounds down, hence the + 1. A row at 62 with height 46 has its centre at
        // 84, so the bar runs from 77 to 92 with 15 pixels free on either side.
        m_markView->setGeometry(r.left(), r.center().y() - 8 + 1, 2, 16);
        m_markView->raise();
    }
}

void MenuView::resizeEvent(QResizeEvent *)
{
    placeRows();
}

void MenuView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), backgroundColor());
}

void MenuView::observeNotice()
{
    const QPointer<MenuView> self(this);
    m_noticeObserver = NotificationCenter::defaultCenter().addObserver(
        QStringLiteral("notice"), this, [self](const Notification &note) {
            if (!self || note.object.typeId() != QMetaType::Bool)
                return;
            // item() makes the row if the short menu has none, so the dot can be set even on a row
            // that is not displayed.
            self->item(MenuType::NOTICE)->setShowDot(note.object.toBool());
        });
}

void MenuView::itemDidClick(MenuItemView *row)
{
    if (!row || row == m_currentItem || !m_items.contains(row))
        return;
    // The selection moves first, so the callback already finds the clicked row as currentItem().
    select(row);
    if (itemDidClickBlock)
        itemDidClickBlock(row->type);
}

// Moves the highlight without calling itemDidClickBlock, so the owner can select a row from code
// without being told of it as a click.
void MenuView::select(MenuItemView *row)
{
    if (row == m_currentItem || m_items.isEmpty() || !m_items.contains(row))
        return;
    row->setBackgroundColor(MenuItemView::hoverColor());
    row->isSelect = true;
    if (m_currentItem) {
        m_currentItem->setBackgroundColor(Qt::transparent);
        m_currentItem->isSelect = false;
    }
    m_currentItem = row;
    placeRows();
}
