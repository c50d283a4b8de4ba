#include "KeyEquivalentView.h"

#include "Colors.h"

#include <QKeyEvent>

KeyEquivalentView::KeyEquivalentView(QWidget *parent) : LayerView(parent)
{
    resize(int(pageShortSide), int(pageLongSide));
}

bool KeyEquivalentView::performKeyEquivalent(QKeyEvent *event)
{
    const QString characters = event->text();
    if (characters.isEmpty() || !keyActions)
        return false;
    const auto it = keyActions->constFind(characters);
    if (it == keyActions->constEnd())
        return false;
    if (it.value())
        it.value()();
    return true;
}

void KeyEquivalentView::keyPressEvent(QKeyEvent *event)
{
    if (performKeyEquivalent(event))
        event->accept();
    else
        event->ignore();
}
