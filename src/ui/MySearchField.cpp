#include "MySearchField.h"

MySearchField::MySearchField(QWidget *parent) : QLineEdit(parent)
{
    setClearButtonEnabled(true);
    connect(this, &QLineEdit::textEdited, this, [this]() {
        if (actionBlock)
            actionBlock();
    });
}
