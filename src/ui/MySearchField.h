#pragma once

#include <QLineEdit>
#include <functional>

// A search field that runs its action after every edit (for filtering lists
// as the user types).
class MySearchField : public QLineEdit
{
    Q_OBJECT
public:
    explicit MySearchField(QWidget *parent = nullptr);

    std::function<void()> actionBlock = [] {};
};
