#pragma once

#include <QMarginsF>
#include <QRectF>
#include <QSizeF>

class QWidget;

// Keeps a child widget's geometry tied to its parent's size, the way the
// pages' constraints and frames do: filling the parent, centred at a fixed
// size, or at a frame measured from the parent's bottom-left corner. The rule
// is applied at once and again whenever the parent is resized. A widget has
// at most one rule; a new one replaces the old.
class LayoutPin
{
public:
    // All four edges on the parent's edges (inset by margins).
    static void fill(QWidget *child, const QMarginsF &margins = QMarginsF());
    // Centred in the parent at size.
    static void centre(QWidget *child, const QSizeF &size);
    // At a bottom-left-origin frame that keeps its distance from the parent's
    // bottom and left edges.
    static void appKitFrame(QWidget *child, const QRectF &bottomLeftFrame);
    // Drops the child's rule (the widget stays where it is).
    static void remove(QWidget *child);
    // Re-applies the rules of parent's pinned children.
    static void apply(QWidget *parent);
};
