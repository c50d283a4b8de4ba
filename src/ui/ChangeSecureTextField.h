#pragma once

#include "CaretLineEdit.h"

#include <functional>

// The password field of the sign-in and account pages: reports every edit at once.
class ChangeSecureTextField : public CaretLineEdit
{
    Q_OBJECT
public:
    explicit ChangeSecureTextField(QWidget *parent = nullptr);

    // After every change the user makes, with the field's text.
    std::function<void(const QString &)> textDidChangeClosure;

protected:
    void focusInEvent(QFocusEvent *event) override;
};
