#pragma once

#include "AreaCodeModel.h"
#include "BaseVC.h"

#include <QList>
#include <functional>
#include <vector>

class AreaCell;
class FlatButton;
class MySearchField;
class QScrollArea;

// The country code picker: the built-in list of countries and regions sorted
// by calling code, with a search field that filters by code, Chinese name or
// the name's pinyin. Picking a row hands the record to actionBlock and closes
// the picker.
class AreaCodeVC : public BaseVC
{
    Q_OBJECT
public:
    explicit AreaCodeVC(QObject *parent = nullptr);
    ~AreaCodeVC() override;

    // Called with the picked record, before the picker closes.
    std::function<void(const AreaCodeModel &)> actionBlock = [](const AreaCodeModel &) {};

    // The rows shown (after filtering) and all rows, sorted.
    const std::vector<AreaCodeModel> &dataList() const { return m_dataList; }
    const std::vector<AreaCodeModel> &originList() const { return m_originList; }

    MySearchField *titleLabel() const { return m_titleLabel; }
    QScrollArea *scrollView() const { return m_scrollView; }
    QWidget *tableView() const { return m_tableView; }
    FlatButton *closeButton() const { return m_closeButton; }
    // The row views showing dataList, in order.
    QList<AreaCell *> visibleCells() const;

    // The records of list whose lower-cased search text contains the pinyin of
    // text (lower-cased) or text itself (lower-cased); all of list when text is
    // empty. Order kept.
    static std::vector<AreaCodeModel> filter(const std::vector<AreaCodeModel> &list, const QString &text);

public Q_SLOTS:
    void onClickCloseWithSender();

protected:
    QWidget *loadView() override;
    void viewDidLoad() override;
    virtual void setupUI();
    virtual void refreshList();
    virtual std::vector<AreaCodeModel> filteredList() const;

private:
    AreaCell *cellAt(int row);

    std::vector<AreaCodeModel> m_dataList;
    std::vector<AreaCodeModel> m_originList;
    QStringList m_searchKeys; // lower-cased search texts of m_originList
    MySearchField *m_titleLabel = nullptr;
    QScrollArea *m_scrollView = nullptr;
    QWidget *m_tableView = nullptr;
    FlatButton *m_closeButton = nullptr;
    QList<AreaCell *> m_cells; // reused row views
};
