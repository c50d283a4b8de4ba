#include "DragButton.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>

namespace {

QList<QUrl> fileUrls(const QMimeData *data)
{
    QList<QUrl> files;
    if (!data || !data->hasUrls())
        return files;
    for (const QUrl &url : data->urls()) {
        if (url.isLocalFile())
            files.append(url);
    }
    return files;
}

} // namespace

DragButton::DragButton(QWidget *parent) : FlatButton(parent)
{
    setAcceptDrops(true);
}

Qt::DropAction DragButton::dragOperation(const QMimeData *data, Qt::DropActions allowed)
{
    if (fileUrls(data).isEmpty())
        return Qt::IgnoreAction;
    if (allowed & Qt::LinkAction)
        return Qt::LinkAction;
    if (allowed & Qt::CopyAction)
        return Qt::CopyAction;
    return Qt::IgnoreAction;
}

bool DragButton::performDragOperation(const QMimeData *data)
{
    const QList<QUrl> files = fileUrls(data);
    if (files.isEmpty())
        return false;
    if (dragComplete)
        dragComplete(files);
    return true;
}

void DragButton::dragEnterEvent(QDragEnterEvent *event)
{
    const Qt::DropAction action = dragOperation(event->mimeData(), event->possibleActions());
    if (action == Qt::IgnoreAction) {
        event->ignore();
        return;
    }
    event->setDropAction(action);
    event->accept();
}

void DragButton::dragMoveEvent(QDragMoveEvent *event)
{
    const Qt::DropAction action = dragOperation(event->mimeData(), event->possibleActions());
    if (action == Qt::IgnoreAction) {
        event->ignore();
        return;
    }
    event->setDropAction(action);
    event->accept();
}

void DragButton::dropEvent(QDropEvent *event)
{
    if (performDragOperation(event->mimeData()))
        event->acceptProposedAction();
    else
        event->ignore();
}
