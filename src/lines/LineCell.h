#pragma once

#include <QWidget>

#include <functional>

#include "WayModel.h"

class FlatButton;
class QLabel;

// One row of the line list: the line's name, its latency text, the mode and a
// marker that shows whether the line is chosen; a click anywhere on the row
// runs actionBlock with the row's index in the list.
class LineCell : public QWidget
{
    Q_OBJECT
public:
    explicit LineCell(QWidget *parent = nullptr);

    FlatButton *titleLabel = nullptr;   // the line's name
    FlatButton *contentLabel = nullptr; // always "模式三"
    FlatButton *actionButton = nullptr;
    QLabel *hotImage = nullptr;
    FlatButton *pingLabel = nullptr; // the latency text
    std::function<void(int)> actionBlock = [](int) {};
    WayModel model;
    int row = -1;

    // Shows a line (also for a reused row).
    void configure(const WayModel &line, int index);
    bool showsSelected() const { return m_selected; }

private:
    bool m_selected = false;
};
