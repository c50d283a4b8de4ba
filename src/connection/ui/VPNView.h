#pragma once

#include "VPNRouteInfoModel.h"
#include "VPNRouteItemModel.h"
#include "VPNRouteListModel.h"
#include "NetworkResult.h"

#include <QColor>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class ActionItemView;
class FlatButton;
class Popover;
class QLabel;
class Reachability;
class VPNAnimationView;
class VPNRouteListVC;

// The connect view of the older interface: a white panel with the ring and
// the logo in its middle, the connect button below them, the route button at
// the top right (it opens the route chooser in a popover), and at the bottom
// the expiry date of the user's service with a refresh button, a share button
// and a purchase button.
//
// It works with the account of UserManager: it asks the service for the
// routes, offers them in the chooser, remembers the route picked, and keeps
// that route's peer data (from the cache until its expiry, else from the
// service). Its connect click only guards (terms, a signed-in user, the
// network, the route's data): the view itself starts no connection. Nothing
// in the client creates it. Main thread.
class VPNView : public QWidget
{
    Q_OBJECT
public:
    explicit VPNView(const QRect &frame, QWidget *parent = nullptr);
    ~VPNView() override;

    const QColor enableColor;
    const QColor unableColor;

    VPNAnimationView *connectAnimView() const { return m_connectAnimView; }
    ActionItemView *connectActionItem() const { return m_connectActionItem; }
    FlatButton *routeBtn() const { return m_routeBtn; }
    QLabel *expireDateText() const { return m_expireDateText; }
    FlatButton *shareBtn() const { return m_shareBtn; }
    FlatButton *refreshBtn() const { return m_refreshBtn; }
    QWidget *refreshCTView() const { return m_refreshCTView; }
    ActionItemView *buyActionItem() const { return m_buyActionItem; }

    bool isFirstInit = true;
    bool isLoadRouteIng = false;
    double disconnectTimeInterval = 0;
    bool isFirstLoadRouteInfo = true;
    std::optional<VPNRouteInfoModel> currentRouteInfo;
    int currentVpnState = -1;

    // The chooser and its popover, made on first use.
    VPNRouteListVC *routeListVC();
    Popover *routePopover();

    // Whether the connect button takes clicks now.
    bool isConnectEnabled() const;

    // Where the view's two requests go: the service through the API client by
    // default; the gallery answers them itself. Each answer must come on the
    // main thread, after the call returns.
    struct Service
    {
        std::function<void(QObject *context, std::function<void(const NetworkResult<VPNRouteListModel> &)>)> routeList;
        std::function<void(qint64 routeId, QObject *context,
                           std::function<void(const NetworkResult<VPNRouteInfoModel> &)>)>
            routeInfo;
    };
    // Empty: the service's own.
    static void setService(Service service);

    // The wall clock in seconds since 1970 that the expiry and the route data
    // cache are read against (tests set their own; empty: the system's).
    static void setWallClock(std::function<qint64()> clock);
    static qint64 wallClock();

public Q_SLOTS:
    void onoffItemDidClick(QWidget *sender);
    void refreshItemDidClick();
    void shareItemDidClick();
    void buyItemDidClick(QWidget *sender);
    void routeItemDidClick();

    void refreshUserInfo();
    void showDisconnecting(bool transitional);
    void resetConnectItem();
    void updateExpireDate();

    void loadRouteList();
    void loadRouteInfo(qint64 routeId);
    void routeDidSelect(const VPNRouteItemModel &route);
    void showRoutePopover();

protected:
    bool event(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void addObservers();
    void setupUI();
    void layoutViews();
    void placeRefreshAfterExpiry(bool afterLine);
    void placeRouteButton();
    void setRouteTitle(const QString &name);
    void setConnectLook(const QColor &border, const QColor &text, const QColor &background);
    void setConnectEnabled(bool enabled);
    void handleRouteList(const NetworkResult<VPNRouteListModel> &result);
    void handleRouteInfo(const NetworkResult<VPNRouteInfoModel> &result, qint64 routeId);
    void setRouteInfo(std::optional<VPNRouteInfoModel> info);
    void routeInfoDidChange();
    void showHUD(const QString &text, bool inView, bool mask, double seconds);
    void presentLoginPage();
    bool bottomRowPlaced() const;
    void reachabilityChanged(Reachability *monitor);

    VPNAnimationView *m_connectAnimView = nullptr;
    QLabel *m_logo = nullptr;
    ActionItemView *m_connectActionItem = nullptr;
    FlatButton *m_routeBtn = nullptr;
    QLabel *m_expireDateText = nullptr;
    FlatButton *m_shareBtn = nullptr;
    FlatButton *m_refreshBtn = nullptr;
    QWidget *m_refreshCTView = nullptr;
    ActionItemView *m_buyActionItem = nullptr;
    VPNRouteListVC *m_routeListVC = nullptr;
    QPointer<Popover> m_routePopover;
    const QObject *m_popoverObject = nullptr; // the popover, for telling its events apart
    bool m_connectEnabled = true;
    bool m_refreshAfterLine = false;
    // Replies to an older route list or route data request are dropped.
    quint64 m_routeListRound = 0;
    quint64 m_routeInfoRound = 0;
};
