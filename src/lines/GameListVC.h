#pragma once

#include <memory>
#include <vector>

#include "BaseVC.h"
#include "GameZoneModel.h"

class FlatButton;
class GameManager;
class LineManager;
class MySearchField;
class QTableWidget;

// The page on which the user picks the game zone to accelerate: every zone
// the game manager has loaded, one row each with the game's and the zone's
// name, filtered as the user types (by game name, English name, keyword or
// pinyin). A click makes the zone the main window's zone, which clears its
// line, and closes the page.
class GameListVC : public BaseVC
{
    Q_OBJECT
public:
    // Null managers: the shared ones.
    explicit GameListVC(QObject *parent = nullptr, GameManager *games = nullptr, LineManager *lines = nullptr);
    ~GameListVC() override;

    QTableWidget *tableView = nullptr; // scrolls itself
    std::vector<GameZoneModel> dataList;
    bool selectDeluxe = false;
    FlatButton *deluxButton = nullptr;  // tabs: carried, never placed
    FlatButton *normalButton = nullptr;
    FlatButton *hintLabel = nullptr;
    MySearchField *titleLabel = nullptr; // the search field

    // Filters the zones by the search text and shows them.
    void reload();

public Q_SLOTS:
    void onClickClose();
    void onClickDelux();
    void onClickNormal();

protected:
    QWidget *loadView() override;
    void viewDidLoad() override;

private:
    void chooseZone(const GameZoneModel &zone);
    void selectTab(bool deluxe);

    GameManager *m_games;
    LineManager *m_lines;
    std::unique_ptr<FlatButton> m_deluxButton;
    std::unique_ptr<FlatButton> m_normalButton;
    std::unique_ptr<FlatButton> m_hintLabel;
    bool m_searching = false;
};
