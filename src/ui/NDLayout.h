#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QWidget>
#include <memory>

// Attribute and relation codes of the layout items (the classic constraint
// numbering).
namespace NSLayoutAttribute {
enum : int { Left = 1, Right = 2, Top = 3, Bottom = 4, Leading = 5, Trailing = 6, Width = 7, Height = 8, CenterX = 9, CenterY = 10 };
}
namespace NSLayoutRelation {
enum : int { LessThanOrEqual = -1, Equal = 0, GreaterThanOrEqual = 1 };
}

enum class NDLayoutModeEnum { Vertical = 0, Horizontal = 1 };

// One layout item of an arranged view.
struct NDLayoutEnum
{
    enum class Case { Dimension, Axis, PinEdge };
    Case kind = Case::PinEdge;
    int attribute = NSLayoutAttribute::Top;
    qreal number = 0;
    int relation = NSLayoutRelation::Equal;

    static NDLayoutEnum Dimension(int attribute, qreal size, int relation = NSLayoutRelation::Equal);
    static NDLayoutEnum Axis(int attribute);
    static NDLayoutEnum PinEdge(int edge, qreal inset, int relation = NSLayoutRelation::Equal);
    bool operator==(const NDLayoutEnum &other) const = default;
};

// One relation made by NDLayout::layout(): firstItem.firstAttribute (relation)
// secondItem.secondAttribute + constant; a Dimension has no second item.
struct NDConstraint
{
    QPointer<QWidget> firstItem;
    int firstAttribute = 0;
    int relation = NSLayoutRelation::Equal;
    QPointer<QWidget> secondItem;
    int secondAttribute = 0;
    qreal constant = 0;
    bool active = true;
};

class NDConstraintLayout;

// A linear stack layout that any widget can carry: its arranged subviews are
// placed one after another (vertically or horizontally) by the layout items of
// each arranged view, and layout() descends into every arranged view's own
// NDLayout. A widget's NDLayout lives exactly as long as the widget.
class NDLayout : public QObject
{
    Q_OBJECT
public:
    // Registers a new layout for view, replacing the one it had.
    explicit NDLayout(QWidget *view);
    ~NDLayout() override;

    QPointer<QWidget> myView;
    QList<NDLayoutEnum> layouts;                          // this view's own items
    QList<QWidget *> layoutviews;                         // arranged subviews, in order
    QList<std::shared_ptr<NDConstraint>> layoutConstraints; // made by the latest layout()
    NDLayoutModeEnum mode = NDLayoutModeEnum::Vertical;

    void clearItems();
    // Appends a PinEdge item (relation equal) and returns this layout for chaining.
    NDLayout &pinEdge(int edge, qreal inset);
    // Replaces the constraints of the arranged views and lays them out.
    void layout();

private:
    QPointer<NDConstraintLayout> m_qtLayout;
};

// The view's NDLayout, created on first use.
NDLayout &ndLayout(QWidget *view);
