#pragma once

#include <memory>
#include <vector>

#include "BaseVC.h"
#include "WayModel.h"

class FlatButton;
class LineManager;
class QTableWidget;

// The page on which the user picks a server line for the current game zone.
// On opening it clears the line manager's list and asks for the lines; they
// show with the service's latency texts, the chosen one marked (the first one
// is chosen by the manager when none is). A click makes a line the main
// window's line and closes the page; a failed request shows its message in
// the HUD and leaves the page open.
class LineListVC : public BaseVC
{
    Q_OBJECT
public:
    // A null manager: the shared one.
    explicit LineListVC(QObject *parent = nullptr, LineManager *lines = nullptr);
    ~LineListVC() override;

    static constexpr double kMessageSeconds = 1.5;

    QTableWidget *tableView = nullptr; // scrolls itself
    std::vector<WayModel> dataList;
    bool selectDeluxe = false;
    FlatButton *deluxButton = nullptr; // tabs: carried, never placed
    FlatButton *normalButton = nullptr;
    FlatButton *hintLabel = nullptr;

    // Shows the line manager's current list.
    void reload();
    // A click on the row of that index.
    void chooseRow(int row);

public Q_SLOTS:
    void onClickClose();
    void onClickDelux();
    void onClickNormal();

protected:
    QWidget *loadView() override;
    void viewDidLoad() override;

private:
    void selectTab(bool deluxe);

    LineManager *m_lines;
    std::unique_ptr<FlatButton> m_deluxButton;
    std::unique_ptr<FlatButton> m_normalButton;
    std::unique_ptr<FlatButton> m_hintLabel;
};
