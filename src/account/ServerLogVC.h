#pragma once

#include "BaseVC.h"
#include "ServerLogModel.h"

#include <QWidget>

class FlatButton;
class QScrollArea;
class QVBoxLayout;

// One row of the record list: date, reason and amount.
class ServerLogCell : public QWidget
{
    Q_OBJECT
public:
    explicit ServerLogCell(QWidget *parent = nullptr);

    FlatButton *phoneLable() const { return m_phoneLable; }
    FlatButton *hintLabel() const { return m_hintLabel; }
    FlatButton *timeLabel() const { return m_timeLabel; }

    void setModel(const ServerLogModel &model);

protected:
    // The amount keeps to the right edge, whatever width the list leaves.
    void resizeEvent(QResizeEvent *event) override;

private:
    FlatButton *m_phoneLable = nullptr;
    FlatButton *m_hintLabel = nullptr;
    FlatButton *m_timeLabel = nullptr;
};

// The list of changes of the user's service time (181 x 175): fetched whole
// when the page loads, one 15-point row per record, scrolled when longer.
class ServerLogVC : public BaseVC
{
    Q_OBJECT
public:
    static constexpr int kRowHeight = 15;

    explicit ServerLogVC(QObject *parent = nullptr);
    ~ServerLogVC() override;

    const std::vector<ServerLogModel> &dataList() const { return m_dataList; }
    QScrollArea *scrollView() const { return m_scrollView; }
    QList<ServerLogCell *> cells() const;
    FlatButton *closeButton() const { return m_closeButton; }

    // Shows the given records (what a reply does).
    void setDataList(std::vector<ServerLogModel> list);

public Q_SLOTS:
    void onClickClose();

protected:
    QWidget *loadView() override;
    void viewDidLoad() override;
    virtual void setupUI();
    void reload();

private:
    void request();

    QScrollArea *m_scrollView = nullptr;
    QWidget *m_tableView = nullptr;
    QVBoxLayout *m_rows = nullptr;
    FlatButton *m_closeButton = nullptr;
    std::vector<ServerLogModel> m_dataList;
};
