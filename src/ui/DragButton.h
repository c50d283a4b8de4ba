#pragma once

#include "FlatButton.h"

#include <QList>
#include <QUrl>
#include <functional>
#include <optional>

class QMimeData;

// A button that accepts dropped files (the feedback page's picture button).
class DragButton : public FlatButton
{
    Q_OBJECT
public:
    explicit DragButton(QWidget *parent = nullptr);

    // Called with the dropped file URLs.
    std::function<void(const std::optional<QList<QUrl>> &)> dragComplete;

    // The operation offered for a drag: link when the source allows it, else
    // copy, else none; none when no file is dragged.
    static Qt::DropAction dragOperation(const QMimeData *data, Qt::DropActions allowed);
    // Takes a drop: false when it holds no file, else reports it and true.
    bool performDragOperation(const QMimeData *data);

protected:
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dropEvent(QDropEvent *event) override;
};
