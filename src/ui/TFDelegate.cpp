/*
 * Runs newLineAction for Return or keypad Enter in the fields it is attached to and leaves other
 * events to the base filter.
 */
#include "TFDelegate.h"

#include <QKeyEvent>
#include <QLineEdit>

TFDelegate::TFDelegate(QObject *parent) : QObject(parent) {}

void TFDelegate::attach(QLineEdit *field)
{
    if (field)
        field->installEventFilter(this);
}

bool TFDelegate::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            if (newLineAction)
                newLineAction();
            // The key is swallowed even when newLineAction is unset.
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}
