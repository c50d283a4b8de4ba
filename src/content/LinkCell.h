#pragma once

#include <QWidget>

#include "URLModel.h"

class FlatButton;
class QLabel;

// One link row: its picture, title and description, and a button with the
// link's caption ("打开" until a link is set). A click anywhere on the row
// opens the link's address in the browser (http or https only).
class LinkCell : public QWidget
{
    Q_OBJECT
public:
    explicit LinkCell(QWidget *parent = nullptr);
    void setModel(const URLModel &model);
    const URLModel &model() const { return m_model; }
    FlatButton *titleLabel() const { return m_titleLabel; }
    FlatButton *contentLabel() const { return m_contentLabel; }
    FlatButton *switchButton() const { return m_switchButton; }
    FlatButton *rowButton() const { return m_rowButton; }
    QLabel *image() const { return m_image; }

public Q_SLOTS:
    void action();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void openTarget();
    URLModel m_model;
    FlatButton *m_titleLabel = nullptr;
    FlatButton *m_contentLabel = nullptr;
    QLabel *m_image = nullptr;
    QLabel *m_hotImage = nullptr; // created with the row, not placed
    FlatButton *m_switchButton = nullptr;
    QWidget *m_separator = nullptr;
    FlatButton *m_rowButton = nullptr;
};
