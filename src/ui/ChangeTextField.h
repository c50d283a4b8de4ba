#pragma once

#include "CaretLineEdit.h"

#include <functional>

// The plain text field of the sign-in and account pages: reports every edit
// at once and takes Return as the submit key.
class ChangeTextField : public CaretLineEdit
{
    Q_OBJECT
public:
    explicit ChangeTextField(QWidget *parent = nullptr);

    // After every change the user makes, with the field's text.
    std::function<void(const QString &)> textDidChangeClosure;
    // On Return; the key still goes on to the usual handling.
    std::function<void()> newLineAction;

protected:
    void focusInEvent(QFocusEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
};
