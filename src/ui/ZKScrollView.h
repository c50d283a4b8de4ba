#pragma once

#include <QScrollArea>

// A scroll view; adds nothing to its base.
class ZKScrollView : public QScrollArea
{
    Q_OBJECT
public:
    using QScrollArea::QScrollArea;
};
