#pragma once

#include "AreaCodeModel.h"

#include <QWidget>
#include <functional>

class FlatButton;
class QLabel;

// One row of the country code picker: the Chinese name and the code, with a
// transparent button over the whole row that hands the shown record on.
class AreaCell : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kRowHeight = 24;

    explicit AreaCell(QWidget *parent = nullptr);

    // Called with the shown record when the row is clicked.
    std::function<void(const AreaCodeModel &)> actionBlock = [](const AreaCodeModel &) {};

    void setModel(const AreaCodeModel &model);
    const AreaCodeModel &model() const { return m_model; }

    FlatButton *titleLabel() const { return m_titleLabel; }
    FlatButton *contentLabel() const { return m_contentLabel; }
    FlatButton *actionButton() const { return m_actionButton; }

protected:
    virtual void setupUI();

private:
    FlatButton *m_titleLabel = nullptr;
    FlatButton *m_contentLabel = nullptr;
    FlatButton *m_actionButton = nullptr;
    QLabel *m_hotImage = nullptr;
    AreaCodeModel m_model;
};
