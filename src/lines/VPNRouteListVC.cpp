/*
 * Shows routes as clickable rows, measures their latencies one at a time and then fits the view to
 * the widest title. reloadItems matches the rows to modelList and calls startRound; pingNext takes
 * the front of pingList, and its answer calls pingNext again until the list is empty and
 * finishRound resizes everything. m_round ties each answer to the round that asked for it. Rows
 * are found by the route id kept in a widget property, and currentModel decides their colours. Set
 * modelList before reloadItems, since without it no rows are made.
 */
#include "VPNRouteListVC.h"

#include "AppFont.h"
#include "Colors.h"
#include "LatencyProbe.h"
#include "PopoverBGView.h"
#include "TrackingButton.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QFutureWatcher>
#include <QGraphicsDropShadowEffect>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

const char *const kTag = "routeTag";

const QColor &chosenColor()
{
    static const QColor c = colorFromHexString(QStringLiteral("#FF883E"), 1);
    return c;
}

const QColor &plainColor()
{
    static const QColor c = colorFromHexString(QStringLiteral("#D1D1D1"), 1);
    return c;
}

// Measures on a pool thread and lets the watcher bring the result back to the thread of context.
// The watcher is a child of context, so when context goes first no answer comes. A failed probe is
// reported only as an empty value; the error text stays empty here.
void systemPing(const QString &ip, double timeoutSeconds, QObject *context, VPNRouteListVC::Answer answer)
{
    auto *watcher = new QFutureWatcher<std::optional<double>>(context);
    // Connected before setFuture, so that even a probe that ends at once is noticed.
    QObject::connect(watcher, &QFutureWatcherBase::finished, context, [watcher, answer] {
        // Deleted later because this runs inside the watcher's own signal and its result is still
        // read below.
        watcher->deleteLater();
        const std::optional<double> ms = watcher->result();
        answer(ms, QString());
    });
    LatencyProbe::Options options;
    options.timeLimitMs = int(timeoutSeconds * 1000);
    watcher->setFuture(QtConcurrent::run([ip, options] { return LatencyProbe::measure(ip, options); }));
}

VPNRouteListVC::Pinger &pinger()
{
    static VPNRouteListVC::Pinger p = systemPing;
    return p;
}

} // namespace

VPNRouteListVC::VPNRouteListVC(QObject *parent) : QObject(parent) {}

VPNRouteListVC::~VPNRouteListVC()
{
    // Makes answers still under way outdated. A view with a parent belongs to that parent; only
    // one without is deleted here.
    ++m_round;
    if (m_view && !m_view->parent())
        delete m_view.data();
}

void VPNRouteListVC::setPinger(Pinger p)
{
    // An empty function is swapped for the system probe, so pingNext can call the pinger
    // unchecked. A running round uses the new one from its next probe on.
    pinger() = p ? std::move(p) : Pinger(systemPing);
}

PopoverBGView *VPNRouteListVC::view()
{
    if (!m_view) {
        m_view = new PopoverBGView;
        m_view->setObjectName(QStringLiteral("routeListView"));
        // 96 is three rows of 32, the height reloadItems also gives while there is no model.
        m_view->resize(int(kDefaultRowWidth), 96);
        m_view->color = Qt::white;
        m_view->setAutoFillBackground(true);
        QPalette palette = m_view->palette();
        palette.setColor(QPalette::Window, Qt::white);
        m_view->setPalette(palette);
        auto *shadow = new QGraphicsDropShadowEffect(m_view);
        shadow->setColor(colorFromHexString(QStringLiteral("#BEC7CD"), 1));
        shadow->setOffset(0, 3);
        shadow->setBlurRadius(10);
        m_view->setGraphicsEffect(shadow);
        m_view->installEventFilter(this);
        m_viewObject = m_view.data();
    }
    return m_view;
}

bool VPNRouteListVC::eventFilter(QObject *watched, QEvent *event)
{
    // About to be shown: a new round with the routes it has.
    // Compared as a plain address: the view may be half destroyed when its
    // last events come through.
    if (event->type() == QEvent::Show && watched == m_viewObject && modelList)
        startRound();
    // The base filter returns false, so the view still handles the event itself.
    return QObject::eventFilter(watched, event);
}

qint64 VPNRouteListVC::tagOf(const QWidget *row)
{
    // A null row and a widget without the property both give 0, which is also the default route
    // id.
    return row ? row->property(kTag).toLongLong() : 0;
}

TrackingButton *VPNRouteListVC::rowFor(qint64 routeId) const
{
    // With duplicate ids the first row wins.
    for (TrackingButton *row : itemViews)
        if (tagOf(row) == routeId)
            return row;
    return nullptr;
}

TrackingButton *VPNRouteListVC::makeRow()
{
    auto *row = new TrackingButton(view());
    row->applyFlatStyle();
    row->setLayerBackgroundColor(Qt::white);
    row->setFocusPolicy(Qt::NoFocus);
    row->setFlatTitle(QString(), plainColor(), AppFont::named(QStringLiteral("PingFangSC-Regular"), 12), Qt::AlignLeft);
    row->resize(int(kDefaultRowWidth), int(item_h));
    // Weak pointers, because the closure is stored in the row and may run when the row or the
    // chooser is already gone.
    QPointer<TrackingButton> weakRow = row;
    QPointer<VPNRouteListVC> weakSelf = this;
    row->trackingClosure = [weakRow, weakSelf](QEvent::Type type) {
        if (weakRow && weakSelf)
            weakSelf->hover(weakRow, type == QEvent::Enter);
    };
    connect(row, &QPushButton::clicked, this, [this, weakRow] {
        if (weakRow)
            itemDidClick(weakRow);
    });
    // A child added to a view that is already visible stays hidden until it is shown explicitly.
    row->show();
    return row;
}

void VPNRouteListVC::reloadItems()
{
    PopoverBGView *v = view();
    const int count = modelList ? int(modelList->routeList.size()) : 3;
    v->resize(v->width(), int(count * item_h));
    if (!modelList)
        return;

    const std::vector<VPNRouteItemModel> &routes = modelList->routeList;
    // As many rows as routes: surplus rows of a longer list go.
    while (itemViews.size() > int(routes.size()))
        delete itemViews.takeLast();
    while (itemViews.size() < int(routes.size()))
        itemViews.append(makeRow());

    for (int i = 0; i < int(routes.size()); ++i) {
        TrackingButton *row = itemViews[i];
        const VPNRouteItemModel &route = routes[size_t(i)];
        // Rows are reused by position, so the tag, place, text and colour are all set again. With
        // item_h 32 the third row sits at y 64, and its plain name replaces an earlier latency
        // title.
        row->setProperty(kTag, route.id);
        row->setGeometry(0, int(i * item_h), row->width(), int(item_h));
        row->setText(QStringLiteral("  ") + route.name);
        const bool chosen = currentModel && currentModel->id == route.id;
        row->setTitleColor(chosen ? chosenColor() : plainColor());
    }
    startRound();
}

void VPNRouteListVC::startRound()
{
    ++m_round;
    pingWidthList.clear();
    // The round uses up this copy, so modelList stays whole for clicks and later rounds.
    pingList = modelList ? modelList->routeList : std::vector<VPNRouteItemModel>();
    if (!pingList.empty())
        pingNext();
}

void VPNRouteListVC::pingNext()
{
    if (pingList.empty()) {
        finishRound();
        return;
    }
    // Copied before the erase, which would leave a reference to the front element dangling.
    const VPNRouteItemModel route = pingList.front();
    pingList.erase(pingList.begin());
    const quint64 round = m_round;
    QPointer<VPNRouteListVC> self = this;
    // The next probe starts only from this answer, so a pinger has to answer exactly once: no
    // answer halts the round, and a second one would start two chains.
    pinger()(route.ip, 1.0, this, [self, round, route](std::optional<double> ms, const QString &error) {
        if (!self || self->m_round != round)
            return; // the chooser is gone, or a newer round runs
        QString latency;
        if (ms) {
            // Cut to whole milliseconds, not rounded: 23.9 becomes "(23ms)". Without a value the
            // title is just the name, and its width still counts.
            latency = QStringLiteral("(%1ms)").arg(qint64(*ms));
            std::printf("ping: %s latency (ms): %g\n", qPrintable(route.ip), *ms);
        }
        if (!error.isEmpty())
            std::printf("ping: error: %s\n", qPrintable(error));
        std::fflush(stdout);
        // A route whose row has gone adds no width, but the round goes on.
        if (TrackingButton *row = self->rowFor(route.id)) {
            const QString title = QStringLiteral("  ") + route.name + latency;
            row->setText(title);
            const QFontMetricsF metrics(row->font());
            self->pingWidthList.push_back(std::ceil(metrics.horizontalAdvance(title)));
        }
        self->pingNext();
    });
}

void VPNRouteListVC::finishRound()
{
    // No measured title means no resize and no call of updateFrameBlock.
    if (pingWidthList.empty())
        return;
    maxContentW = *std::max_element(pingWidthList.begin(), pingWidthList.end());
    PopoverBGView *v = view();
    // Title widths of 102 and 131 give a view 139 wide; the height stays as reloadItems set it.
    v->resize(int(maxContentW + 8), v->height());
    if (updateFrameBlock)
        updateFrameBlock(v->geometry());
    // Rows don't follow the view by themselves; without this the longer titles would be clipped at
    // the old row width.
    for (TrackingButton *row : itemViews)
        row->resize(v->width(), row->height());
    pingWidthList.clear();
}

void VPNRouteListVC::itemDidClick(TrackingButton *sender)
{
    handleItemClick(sender);
}

void VPNRouteListVC::handleItemClick(TrackingButton *sender)
{
    if (!modelList)
        return;
    const qint64 tag = tagOf(sender);
    const auto &routes = modelList->routeList;
    const auto it = std::find_if(routes.begin(), routes.end(), [tag](const VPNRouteItemModel &r) { return r.id == tag; });
    if (it == routes.end())
        return;
    const VPNRouteItemModel route = *it; // the block may replace the list
    // Runs on every click on a known route, also on the chosen one, and before currentModel
    // changes, so the block still sees the former choice there.
    if (itemActionBlock)
        itemActionBlock(route);
    if (currentModel && currentModel->id == route.id)
        return;
    // Saved before the overwrite, as the former row must be found to turn it grey; it is empty on
    // the first choice, which highlightItem ignores.
    const std::optional<VPNRouteItemModel> previous = currentModel;
    currentModel = route;
    highlightItem(previous, plainColor());
    highlightItem(route, chosenColor());
}

void VPNRouteListVC::highlightItem(const std::optional<VPNRouteItemModel> &route, const QColor &color)
{
    if (!route || !m_view)
        return;
    // Searches the view's children instead of itemViews and stops at the first row with that id.
    for (QObject *child : m_view->children())
        if (auto *row = qobject_cast<TrackingButton *>(child); row && tagOf(row) == route->id) {
            row->setTitleColor(color);
            row->update();
            return;
        }
}

void VPNRouteListVC::hover(TrackingButton *row, bool entered)
{
    // The chosen row keeps its colour under the mouse, and while nothing is chosen no row reacts
    // to hovering.
    if (!currentModel || tagOf(row) == currentModel->id)
        return;
    row->setTitleColor(entered ? chosenColor() : plainColor());
}
