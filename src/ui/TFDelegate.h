#pragma once

#include <QObject>
#include <functional>

class QLineEdit;

// Turns Return in any text field into a callback: attach it to a field and
// Return runs newLineAction and goes no further; other keys are untouched.
class TFDelegate : public QObject
{
    Q_OBJECT
public:
    explicit TFDelegate(QObject *parent = nullptr);

    std::function<void()> newLineAction;

    void attach(QLineEdit *field);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
};
