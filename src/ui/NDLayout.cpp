#include "NDLayout.h"

#include <QLayout>

#include <algorithm>

NDLayoutEnum NDLayoutEnum::Dimension(int attribute, qreal size, int relation)
{
    return NDLayoutEnum{Case::Dimension, attribute, size, relation};
}

NDLayoutEnum NDLayoutEnum::Axis(int attribute)
{
    return NDLayoutEnum{Case::Axis, attribute, 0, NSLayoutRelation::Equal};
}

NDLayoutEnum NDLayoutEnum::PinEdge(int edge, qreal inset, int relation)
{
    return NDLayoutEnum{Case::PinEdge, edge, inset, relation};
}

// Places the arranged views of one NDLayout by its active constraints
// whenever the view is resized; its size hint is the extent they need.
class NDConstraintLayout : public QLayout
{
public:
    NDConstraintLayout(QWidget *view, NDLayout *owner) : QLayout(view), m_owner(owner)
    {
        setSizeConstraint(QLayout::SetNoConstraint);
        setContentsMargins(0, 0, 0, 0);
    }

    void setOwner(NDLayout *owner) { m_owner = owner; }

    void addItem(QLayoutItem *item) override { delete item; }
    int count() const override { return 0; }
    QLayoutItem *itemAt(int) const override { return nullptr; }
    QLayoutItem *takeAt(int) override { return nullptr; }

    QSize sizeHint() const override { return solve(QSize(), nullptr).toSize(); }
    QSize minimumSize() const override { return QSize(0, 0); }

    void setGeometry(const QRect &rect) override
    {
        QLayout::setGeometry(rect);
        QList<QPair<QWidget *, QRectF>> placed;
        solve(rect.size(), &placed);
        for (const auto &[view, frame] : placed)
            view->setGeometry(frame.toRect());
    }

private:
    struct Axes
    {
        int leading, trailing, size, centre;        // along the stacking direction
        int crossLeading, crossTrailing, crossSize, crossCentre;
    };

    // Lays the arranged views out in a container of the given size (an
    // invalid size: as small as they allow) and returns the extent used.
    QSizeF solve(const QSize &container, QList<QPair<QWidget *, QRectF>> *placed) const
    {
        if (!m_owner)
            return QSizeF();
        const bool vertical = m_owner->mode == NDLayoutModeEnum::Vertical;
        const Axes axes = vertical ? Axes{NSLayoutAttribute::Top, NSLayoutAttribute::Bottom, NSLayoutAttribute::Height,
                                          NSLayoutAttribute::CenterY, NSLayoutAttribute::Left, NSLayoutAttribute::Right,
                                          NSLayoutAttribute::Width, NSLayoutAttribute::CenterX}
                                   : Axes{NSLayoutAttribute::Left, NSLayoutAttribute::Right, NSLayoutAttribute::Width,
                                          NSLayoutAttribute::CenterX, NSLayoutAttribute::Top, NSLayoutAttribute::Bottom,
                                          NSLayoutAttribute::Height, NSLayoutAttribute::CenterY};
        const bool sized = container.isValid();
        const qreal mainExtent = sized ? (vertical ? container.height() : container.width()) : 0;
        const qreal crossExtent = sized ? (vertical ? container.width() : container.height()) : 0;
        QWidget *host = m_owner->myView;

        qreal usedMain = 0;
        qreal usedCross = 0;
        QHash<QWidget *, QPair<qreal, qreal>> mainSpan; // start, end along the stacking direction
        QList<QWidget *> order;
        for (QWidget *view : m_owner->layoutviews) {
            if (view && !order.contains(view))
                order.append(view);
        }
        for (QWidget *view : std::as_const(order)) {
            std::optional<qreal> start, endInset, crossStart, crossEndInset, mainSize, crossSize;
            bool crossCentred = false, mainCentred = false;
            const QSize hint = view->sizeHint().isValid() ? view->sizeHint() : view->minimumSizeHint();
            const qreal hintMain = qMax(0, vertical ? hint.height() : hint.width());
            const qreal hintCross = qMax(0, vertical ? hint.width() : hint.height());
            auto bySize = [](qreal number, int relation, qreal natural) {
                if (relation == NSLayoutRelation::GreaterThanOrEqual)
                    return qMax(number, natural);
                if (relation == NSLayoutRelation::LessThanOrEqual)
                    return qMin(number, natural);
                return number;
            };
            for (const auto &c : m_owner->layoutConstraints) {
                if (!c->active || c->firstItem != view)
                    continue;
                const int a = c->firstAttribute;
                if (!c->secondItem) {
                    if (a == axes.size)
                        mainSize = bySize(c->constant, c->relation, hintMain);
                    else if (a == axes.crossSize)
                        crossSize = bySize(c->constant, c->relation, hintCross);
                    continue;
                }
                if (c->secondItem == host) {
                    if (a == axes.leading)
                        start = c->constant;
                    else if (a == axes.trailing)
                        endInset = -c->constant;
                    else if (a == axes.crossLeading)
                        crossStart = c->constant;
                    else if (a == axes.crossTrailing)
                        crossEndInset = -c->constant;
                    else if (a == axes.centre)
                        mainCentred = true;
                    else if (a == axes.crossCentre)
                        crossCentred = true;
                } else if (a == axes.leading && mainSpan.contains(c->secondItem)) {
                    start = mainSpan.value(c->secondItem).second + c->constant;
                }
            }
            // Along the stack.
            qreal length = mainSize.value_or(hintMain);
            qreal from = start.value_or(usedMain);
            if (!start && mainCentred && sized)
                from = (mainExtent - length) / 2.0;
            if (endInset) {
                if (!mainSize && sized)
                    length = qMax<qreal>(0, mainExtent - *endInset - from);
                usedMain = qMax(usedMain, from + length + *endInset);
            } else {
                usedMain = qMax(usedMain, from + length);
            }
            mainSpan.insert(view, {from, from + length});
            // Across it.
            qreal crossLength = crossSize.value_or(hintCross);
            qreal crossFrom = 0;
            if (crossStart && crossEndInset && !crossSize) {
                crossLength = sized ? qMax<qreal>(0, crossExtent - *crossStart - *crossEndInset) : hintCross;
                crossFrom = *crossStart;
            } else if (crossStart) {
                crossFrom = *crossStart;
            } else if (crossEndInset) {
                crossFrom = sized ? crossExtent - *crossEndInset - crossLength : 0;
            } else if (crossCentred && sized) {
                crossFrom = (crossExtent - crossLength) / 2.0;
            }
            usedCross = qMax(usedCross, crossStart.value_or(0) + crossLength + crossEndInset.value_or(0));
            if (placed) {
                const QRectF frame = vertical ? QRectF(crossFrom, from, crossLength, length)
                                              : QRectF(from, crossFrom, length, crossLength);
                placed->append({view, frame});
            }
        }
        return vertical ? QSizeF(usedCross, usedMain) : QSizeF(usedMain, usedCross);
    }

    QPointer<NDLayout> m_owner;
};

NDLayout::NDLayout(QWidget *view) : QObject(view), myView(view)
{
    setObjectName(QStringLiteral("ndLayout"));
    if (view) {
        // One layout a view: a new one replaces the old.
        for (QObject *child : view->children()) {
            if (child != this && qobject_cast<NDLayout *>(child))
                delete child;
        }
    }
}

NDLayout::~NDLayout() = default;

void NDLayout::clearItems()
{
    layouts.clear();
}

NDLayout &NDLayout::pinEdge(int edge, qreal inset)
{
    layouts.append(NDLayoutEnum::PinEdge(edge, inset, NSLayoutRelation::Equal));
    return *this;
}

void NDLayout::layout()
{
    for (const auto &c : std::as_const(layoutConstraints))
        c->active = false;
    layoutConstraints.clear();
    if (!myView)
        return;
    QWidget *host = myView;

    for (QWidget *view : std::as_const(layoutviews)) {
        if (!view)
            continue;
        view->setParent(nullptr);
        view->setParent(host);
        view->show();
    }

    const bool vertical = mode == NDLayoutModeEnum::Vertical;
    const int leadingEdge = vertical ? NSLayoutAttribute::Top : NSLayoutAttribute::Left;
    const int trailingEdge = vertical ? NSLayoutAttribute::Bottom : NSLayoutAttribute::Right;
    auto make = [this](QWidget *first, int firstAttribute, int relation, QWidget *second, int secondAttribute,
                       qreal constant) {
        auto c = std::make_shared<NDConstraint>();
        c->firstItem = first;
        c->firstAttribute = firstAttribute;
        c->relation = relation;
        c->secondItem = second;
        c->secondAttribute = secondAttribute;
        c->constant = constant;
        layoutConstraints.append(c);
    };

    for (QWidget *view : std::as_const(layoutviews)) {
        if (!view)
            continue;
        NDLayout &own = ndLayout(view);
        for (const NDLayoutEnum &item : std::as_const(own.layouts)) {
            switch (item.kind) {
            case NDLayoutEnum::Case::Dimension:
                make(view, item.attribute, item.relation, nullptr, 0, item.number);
                break;
            case NDLayoutEnum::Case::Axis:
                make(view, item.attribute, NSLayoutRelation::Equal, host, item.attribute, 0);
                break;
            case NDLayoutEnum::Case::PinEdge:
                if (item.attribute == leadingEdge) {
                    if (view == layoutviews.first()) {
                        make(view, item.attribute, item.relation, host, item.attribute, item.number);
                    } else {
                        const qsizetype index = layoutviews.indexOf(view);
                        if (index > 0) {
                            QWidget *previous = layoutviews.at(index - 1);
                            make(view, leadingEdge, item.relation, previous, trailingEdge, item.number);
                        }
                    }
                } else if (item.attribute == trailingEdge) {
                    // Only the last view is tied to the container's far edge;
                    // the others are placed by their successors' leading items.
                    if (view == layoutviews.last())
                        make(view, item.attribute, item.relation, host, item.attribute, -item.number);
                } else {
                    int edge = item.attribute;
                    if (edge == NSLayoutAttribute::Leading)
                        edge = vertical ? NSLayoutAttribute::Left : NSLayoutAttribute::Top;
                    else if (edge == NSLayoutAttribute::Trailing)
                        edge = vertical ? NSLayoutAttribute::Right : NSLayoutAttribute::Bottom;
                    const bool farEdge = edge == NSLayoutAttribute::Right || edge == NSLayoutAttribute::Bottom;
                    make(view, edge, NSLayoutRelation::Equal, host, edge, farEdge ? -item.number : item.number);
                }
                break;
            }
        }
        own.layout();
    }

    if (!m_qtLayout) {
        QLayout *existing = host->layout();
        auto *ours = dynamic_cast<NDConstraintLayout *>(existing);
        if (existing && !ours)
            return; // the view is laid out by something else
        if (ours)
            ours->setOwner(this); // left by a layout this one replaced
        else
            ours = new NDConstraintLayout(host, this);
        m_qtLayout = ours;
    }
    m_qtLayout->invalidate();
    host->updateGeometry();
    m_qtLayout->activate();
    m_qtLayout->setGeometry(host->rect());
}

NDLayout &ndLayout(QWidget *view)
{
    for (QObject *child : view->children()) {
        if (auto *layout = qobject_cast<NDLayout *>(child))
            return *layout;
    }
    return *new NDLayout(view);
}
