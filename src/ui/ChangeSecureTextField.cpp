#include "ChangeSecureTextField.h"

ChangeSecureTextField::ChangeSecureTextField(QWidget *parent) : CaretLineEdit(parent)
{
    setEchoMode(QLineEdit::Password);
    connect(this, &QLineEdit::textEdited, this, [this](const QString &text) {
        if (textDidChangeClosure)
            textDidChangeClosure(text);
    });
}

void ChangeSecureTextField::focusInEvent(QFocusEvent *event)
{
    CaretLineEdit::focusInEvent(event);
    setInsertionPointColor(Qt::white);
}
