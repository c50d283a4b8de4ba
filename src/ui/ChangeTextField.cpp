#include "ChangeTextField.h"

#include <QKeyEvent>

ChangeTextField::ChangeTextField(QWidget *parent) : CaretLineEdit(parent)
{
    connect(this, &QLineEdit::textEdited, this, [this](const QString &text) {
        if (textDidChangeClosure)
            textDidChangeClosure(text);
    });
}

void ChangeTextField::focusInEvent(QFocusEvent *event)
{
    CaretLineEdit::focusInEvent(event);
    setInsertionPointColor(Qt::white);
}

void ChangeTextField::keyPressEvent(QKeyEvent *event)
{
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && newLineAction)
        newLineAction();
    CaretLineEdit::keyPressEvent(event);
}
