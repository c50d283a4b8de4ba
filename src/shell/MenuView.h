#pragma once

#include <QList>
#include <QPointer>
#include <QWidget>

#include <functional>

#include "MenuItemView.h"

class LayerView;

// The side menu: rows of MenuItemView (46 high from 62 below the top) on a
// light grey panel (fewer and lower when the panel is too short for them), a 2 x 16 mark bar at the selected row's leading edge.
// With the remote application configuration present and is_Check other than
// 1 it has eight rows (acceleration, purchase, account, notices, questions,
// feedback, sharing, about), otherwise two (acceleration, account). A click
// on another row selects it and tells itemDidClickBlock its kind; a click on
// the selected row does nothing. The "notice" notification (a Boolean) shows
// or hides the notices row's dot. Main thread.
class MenuView : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kFirstRowTop = 62;
    static constexpr int kRowHeight = 46;

    explicit MenuView(QWidget *parent = nullptr);
    ~MenuView() override;

    std::function<void(MenuType)> itemDidClickBlock;
    bool isActive = true;
    // Room kept free at the bottom (the owner's own controls).
    void setBottomInset(int inset);
    // Rows that would not fit at 46 from 62 below the top move up to 16
    // below it and share the height left, so every row stays inside.
    static constexpr int kCompactTop = 16;

    const QList<MenuItemView *> &items() const { return m_items; }
    MenuItemView *item(MenuType type);
    MenuItemView *currentItem() const { return m_currentItem; }
    QWidget *markView() const { return m_markView; }

    void select(MenuItemView *row);
    void itemDidClick(MenuItemView *row);

    static QColor backgroundColor();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void setupUI();
    void observeNotice();
    void placeRows();

    QList<MenuItemView *> m_items;
    QList<QPointer<MenuItemView>> m_allRows; // every row made, also those not shown
    QWidget *m_markView = nullptr;
    int m_bottomInset = 0;
    QPointer<MenuItemView> m_currentItem;
    quint64 m_noticeObserver = 0;
};
