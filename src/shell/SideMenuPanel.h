#pragma once

#include "WindowPage.h"
#include "MenuItemView.h"

class FlatButton;
class MenuView;

// The side menu as the main window shows it: a full-window page (without
// the mask, so the rows hover) whose left 160 pixels hold the MenuView and,
// at its foot, the cache-clearing sheet and the second about page. A click
// right of the menu closes it. The menu's rows: acceleration closes the
// menu, purchase opens the purchase site, about opens the about page; the
// pages of the other rows are not part of this build (logged). No control of
// the main window opens it. Main thread.
class SideMenuPanel : public WindowPage
{
    Q_OBJECT
public:
    static constexpr int kMenuWidth = 160;
    static constexpr int kFooterHeight = 64; // the two links at the menu's foot

    explicit SideMenuPanel(QObject *parent = nullptr);
    ~SideMenuPanel() override;

    MenuView *menu() const { return m_menu; }
    FlatButton *cacheLink() const { return m_cacheLink; }
    FlatButton *aboutLink() const { return m_aboutLink; }
    FlatButton *outside() const { return m_outside; }

    void rowChosen(MenuType type);

private:
    void setupUI() override;
    void retranslate() override;
    void openPage(BaseVC *page);

    MenuView *m_menu = nullptr;
    FlatButton *m_cacheLink = nullptr;
    FlatButton *m_aboutLink = nullptr;
    FlatButton *m_outside = nullptr;
};
