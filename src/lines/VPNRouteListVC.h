#pragma once

#include <QColor>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

#include "VPNRouteItemModel.h"
#include "VPNRouteListModel.h"

class PopoverBGView;
class TrackingButton;
class QWidget;

// The route chooser shown inside a popover: one row per route of modelList,
// the first route on top. Each rebuild of the rows, and each showing, starts
// a latency round: the routes are probed one after another with one ICMP echo
// (1 s limit) and each row's title becomes "  name(NNms)"; after the last
// answer the view takes the width of the widest title plus 8 points and tells
// updateFrameBlock its new frame. A newer round drops the answers of an older
// one. A row click tells itemActionBlock the route, and a route that was not
// already chosen becomes currentModel with its row in orange and the former
// one's in grey. Main thread.
class VPNRouteListVC : public QObject
{
    Q_OBJECT
public:
    // One echo to an address; answer(milliseconds or nothing, error text)
    // must come back on the main thread, after this returns.
    using Answer = std::function<void(std::optional<double> latencyMs, const QString &error)>;
    using Pinger = std::function<void(const QString &ip, double timeoutSeconds, QObject *context, Answer answer)>;

    static constexpr qreal kDefaultRowWidth = 110;

    explicit VPNRouteListVC(QObject *parent = nullptr);
    ~VPNRouteListVC() override;

    std::function<void(const VPNRouteItemModel &)> itemActionBlock;
    std::function<void(const QRect &)> updateFrameBlock;
    qreal maxContentW = kDefaultRowWidth;
    qreal item_h = 32;
    std::vector<VPNRouteItemModel> pingList;
    std::vector<qreal> pingWidthList;
    QList<TrackingButton *> itemViews;
    std::optional<VPNRouteItemModel> currentModel;
    std::optional<VPNRouteListModel> modelList;

    // The chooser's view, made on first use (110 x 96, white, with a shadow).
    PopoverBGView *view();

    void reloadItems();
    void highlightItem(const std::optional<VPNRouteItemModel> &route, const QColor &color);

    // The row of a route id, null when there is none.
    TrackingButton *rowFor(qint64 routeId) const;
    static qint64 tagOf(const QWidget *row);

    // The echo used by every chooser; empty restores the system's probe.
    static void setPinger(Pinger pinger);

public Q_SLOTS:
    void itemDidClick(TrackingButton *sender);

protected:
    virtual void pingNext();
    virtual void handleItemClick(TrackingButton *sender);
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void startRound();
    void hover(TrackingButton *row, bool entered);
    void finishRound();
    TrackingButton *makeRow();

    QPointer<PopoverBGView> m_view;
    const QObject *m_viewObject = nullptr; // the view, for telling its events apart
    quint64 m_round = 0; // the current latency round; answers of older ones are dropped
};
