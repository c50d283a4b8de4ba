#pragma once

#include "LayerView.h"

#include <QHash>
#include <QString>
#include <functional>
#include <optional>

class QKeyEvent;

// A page's root view that maps keys to actions ("\r", Return, to the page's
// submit action). Keys it has no action for go on to other handlers.
class KeyEquivalentView : public LayerView
{
    Q_OBJECT
public:
    explicit KeyEquivalentView(QWidget *parent = nullptr);

    // From the key's text (exactly) to its action.
    std::optional<QHash<QString, std::function<void()>>> keyActions;

    // Runs the action of the event's key text; false when there is none.
    bool performKeyEquivalent(QKeyEvent *event);

protected:
    void keyPressEvent(QKeyEvent *event) override;
};
