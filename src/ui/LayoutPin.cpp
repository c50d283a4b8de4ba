#include "LayoutPin.h"

#include "AppKitGeometry.h"

#include <QEvent>
#include <QHash>
#include <QPointer>
#include <QWidget>

namespace {

const char kPinProperty[] = "_velto_layout_pin";

struct Rule
{
    enum class Kind { Fill, Centre, Frame } kind = Kind::Fill;
    QMarginsF margins;
    QSizeF size;
    QRectF frame;
};

// Lives as a child of the parent and watches its resizes.
class PinWatcher : public QObject
{
public:
    explicit PinWatcher(QWidget *parent) : QObject(parent), m_parent(parent)
    {
        setObjectName(QString::fromLatin1(kPinProperty));
        parent->installEventFilter(this);
    }

    void set(QWidget *child, const Rule &rule)
    {
        if (!m_rules.contains(child))
            connect(child, &QObject::destroyed, this, [this, child]() { m_rules.remove(child); });
        m_rules.insert(child, rule);
        applyOne(child, rule);
    }

    void drop(QWidget *child) { m_rules.remove(child); }

    void applyAll()
    {
        for (auto it = m_rules.cbegin(); it != m_rules.cend(); ++it)
            applyOne(it.key(), it.value());
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_parent && event->type() == QEvent::Resize)
            applyAll();
        return false;
    }

private:
    void applyOne(QWidget *child, const Rule &rule)
    {
        if (!m_parent || child->parentWidget() != m_parent)
            return;
        const QSizeF parentSize = m_parent->size();
        QRectF target;
        switch (rule.kind) {
        case Rule::Kind::Fill:
            target = QRectF(QPointF(0, 0), parentSize).marginsRemoved(rule.margins);
            break;
        case Rule::Kind::Centre:
            target = QRectF((parentSize.width() - rule.size.width()) / 2.0,
                            (parentSize.height() - rule.size.height()) / 2.0, rule.size.width(), rule.size.height());
            break;
        case Rule::Kind::Frame:
            target = AppKitGeometry::toQt(rule.frame, parentSize.height());
            break;
        }
        child->setGeometry(target.toRect());
    }

    QPointer<QWidget> m_parent;
    QHash<QWidget *, Rule> m_rules;
};

// The parent each pinned child was pinned under (main thread only).
QHash<const QWidget *, QPointer<QWidget>> &pinnedUnder()
{
    static QHash<const QWidget *, QPointer<QWidget>> map;
    return map;
}

PinWatcher *watcherOf(QWidget *parent, bool create)
{
    if (!parent)
        return nullptr;
    PinWatcher *watcher = nullptr;
    for (QObject *child : parent->children()) {
        if ((watcher = dynamic_cast<PinWatcher *>(child)))
            break;
    }
    if (!watcher && create)
        watcher = new PinWatcher(parent);
    return watcher;
}

void setRule(QWidget *child, const Rule &rule)
{
    if (!child)
        return;
    QWidget *parent = child->parentWidget();
    // A rule set under an earlier parent no longer applies.
    auto &under = pinnedUnder();
    const auto it = under.constFind(child);
    if (it == under.constEnd()) {
        QObject::connect(child, &QObject::destroyed, [child]() { pinnedUnder().remove(child); });
    } else if (it.value() && it.value() != parent) {
        if (PinWatcher *old = watcherOf(it.value(), false))
            old->drop(child);
    }
    under.insert(child, parent);
    if (PinWatcher *watcher = watcherOf(parent, true))
        watcher->set(child, rule);
}

} // namespace

void LayoutPin::fill(QWidget *child, const QMarginsF &margins)
{
    Rule rule;
    rule.kind = Rule::Kind::Fill;
    rule.margins = margins;
    setRule(child, rule);
}

void LayoutPin::centre(QWidget *child, const QSizeF &size)
{
    Rule rule;
    rule.kind = Rule::Kind::Centre;
    rule.size = size;
    setRule(child, rule);
}

void LayoutPin::appKitFrame(QWidget *child, const QRectF &bottomLeftFrame)
{
    Rule rule;
    rule.kind = Rule::Kind::Frame;
    rule.frame = bottomLeftFrame;
    setRule(child, rule);
}

void LayoutPin::remove(QWidget *child)
{
    if (!child)
        return;
    const QPointer<QWidget> previous = pinnedUnder().value(child);
    if (PinWatcher *watcher = watcherOf(previous, false))
        watcher->drop(child);
}

void LayoutPin::apply(QWidget *parent)
{
    if (PinWatcher *watcher = watcherOf(parent, false))
        watcher->applyAll();
}
