#pragma once

#include <QWidget>

class FlatButton;
class QLabel;

// A title row for the line list; nothing shows one yet.
class TitleCell : public QWidget
{
    Q_OBJECT
public:
    explicit TitleCell(QWidget *parent = nullptr);

    FlatButton *titleLabel = nullptr;
    QLabel *hotImage = nullptr;
};
