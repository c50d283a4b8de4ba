/*
 * Builds the connect panel and drives it from the stored account, the configuration and two
 * service requests. The constructor makes the child widgets once, layoutViews() places them by
 * hand from the view's size, and notifications run the loading and placing steps again later.
 * Route data flows from loadRouteList() through handleRouteList() to loadRouteInfo(), which ends
 * in setRouteInfo() with either a cached or a fetched answer. loadRouteList() locks the connect
 * button, and the handling of the answers unlocks it. Request callbacks hold the view through a
 * QPointer and compare a round number, so an answer that comes after the view has gone, or after a
 * newer request, is ignored.
 */
#include "VPNView.h"

#include "ActionItemView.h"
#include "AlertVC.h"
#include "AppConfig.h"
#include "AppFont.h"
#include "Colors.h"
#include "ConfigManager.h"
#include "FlatButton.h"
#include "FlatTitleButtonCell.h"
#include "FormatDate.h"
#include "HUD.h"
#include "ImageAssets.h"
#include "Localized.h"
#include "LoginController.h"
#include "base/NotificationCenter.h"
#include "base/NotificationNames.h"
#include "Popover.h"
#include "PopoverBGView.h"
#include "Reachability.h"
#include "ReachabilityManager.h"
#include "ServiceManager.h"
#include "TextFieldVC.h"
#include "UserManager.h"
#include "VPNAnimationView.h"
#include "VPNRouteListVC.h"
#include "VQNetWork.h"
#include "ViewAnimations.h"

#include <QDateTime>
#include <QFontMetricsF>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>

#include <cmath>
#include <cstdio>

namespace {

QString t(const char *key)
{
    return Localized::string(key);
}

// The override lives in a function-local static, so it exists from the first call on, whichever of
// setWallClock() and wallClock() comes first. While it is empty the system clock is used.
std::function<qint64()> &clockOverride()
{
    static std::function<qint64()> clock;
    return clock;
}

// Shared by the first sizing and by layoutViews(), which also centres the 52 wide logo from it:
// (192 - 52) / 2 = 70 on both axes.
constexpr int kRingSide = 192;

QFont lightFont()
{
    return AppFont::named(QStringLiteral("PingFangSC-Light"), 12);
}

const QColor &bottomTextColor()
{
    // The panel is white: its bottom texts are drawn in the theme's dark blue.
    return themeColor();
}

QString routeListUrl()
{
    return AppConfig::URLConfigClass::shared().apiBaseURL() + QStringLiteral("mac/Index/Index");
}

// Both requests go to the same address and differ in method: a POST without parameters asks for
// the list, a GET with an id asks for one route's data. The context object is not used here, so
// callers must guard their own lifetime in the callback, as loadRouteList() and loadRouteInfo()
// do.
VPNView::Service serviceOverAPI()
{
    VPNView::Service service;
    service.routeList = [](QObject *, std::function<void(const NetworkResult<VPNRouteListModel> &)> done) {
        VQNetWork::shared().sendRequest<VPNRouteListModel>(routeListUrl(), VQNetWork::Method::Post, QVariantMap(),
                                                           std::move(done));
    };
    service.routeInfo = [](qint64 routeId, QObject *,
                           std::function<void(const NetworkResult<VPNRouteInfoModel> &)> done) {
        VQNetWork::shared().sendRequest<VPNRouteInfoModel>(routeListUrl(), VQNetWork::Method::Get,
                                                           QVariantMap{{QStringLiteral("id"), routeId}}, std::move(done));
    };
    return service;
}

VPNView::Service &currentService()
{
    static VPNView::Service service = serviceOverAPI();
    return service;
}

} // namespace

// Both functions must be set. If one is empty the whole pair falls back to the API service, so the
// loading code can call either without testing it. Requests already sent keep the callback they
// were given.
void VPNView::setService(Service service)
{
    currentService() = service.routeList && service.routeInfo ? std::move(service) : serviceOverAPI();
}

void VPNView::setWallClock(std::function<qint64()> clock)
{
    clockOverride() = std::move(clock);
}

qint64 VPNView::wallClock()
{
    return clockOverride() ? clockOverride()() : QDateTime::currentSecsSinceEpoch();
}

// The order matters: the children must exist before setupUI() styles and places them, and
// loadRouteList() and updateExpireDate() come last because they change the connect button and the
// expiry line at once.
VPNView::VPNView(const QRect &frame, QWidget *parent)
    : QWidget(parent),
      enableColor(colorFromHexString(QStringLiteral("#26294A"), 1)),
      unableColor(colorFromHexString(QStringLiteral("#26294A"), 0.5))
{
    setObjectName(QStringLiteral("VPNView"));
    // Safe before the children exist because Qt holds back the resize event of a widget that was
    // never shown, so layoutViews() does not run here on null pointers.
    setGeometry(frame);
    m_connectAnimView = new VPNAnimationView(this);
    m_connectActionItem = new ActionItemView(t("connect"), enableColor, lightFont(), this);
    m_connectActionItem->setObjectName(QStringLiteral("connectActionItem"));
    m_routeBtn = new FlatButton(this);
    m_routeBtn->setObjectName(QStringLiteral("routeBtn"));
    m_expireDateText = new QLabel(this);
    m_expireDateText->setObjectName(QStringLiteral("expireDateText"));
    m_shareBtn = new FlatButton(this);
    m_shareBtn->setObjectName(QStringLiteral("shareBtn"));
    m_refreshCTView = new QWidget(this);
    m_refreshCTView->setObjectName(QStringLiteral("refreshCTView"));
    // The button sits in a container of its own: placeRefreshAfterExpiry() moves the container
    // while the button stays at its origin, which keeps the button's spin apart from its placing.
    m_refreshBtn = new FlatButton(m_refreshCTView);
    m_refreshBtn->setObjectName(QStringLiteral("refreshBtn"));
    m_buyActionItem = new ActionItemView(t("purchase"), Qt::white, lightFont(), this);
    m_buyActionItem->setObjectName(QStringLiteral("buyActionItem"));

    addObservers();
    setAutoFillBackground(false);
    setupUI();
    loadRouteList();
    updateExpireDate();
}

VPNView::~VPNView()
{
    // The observers capture a plain this, so they must be removed before the view goes.
    NotificationCenter::defaultCenter().removeObservers(this);
    // The popover is made without a parent, so it is deleted here. This must happen in the
    // destructor's body, while the route button still exists, because a hide event of the popover
    // reaches eventFilter(), which changes that button's image. The pointer is null if no popover
    // was made or it has already gone.
    if (m_routePopover)
        delete m_routePopover.data();
    std::printf("VPNView.cpp:%d deinit\n", __LINE__);
    std::fflush(stdout);
}

void VPNView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), Qt::white);
}

// ---- building ------------------------------------------------------------

void VPNView::setupUI()
{
    m_connectAnimView->resize(kRingSide, kRingSide);

    m_logo = new QLabel(m_connectAnimView);
    m_logo->setObjectName(QStringLiteral("logo"));
    m_logo->setPixmap(ImageAssets::named(QStringLiteral("logo")));
    m_logo->setScaledContents(true);
    m_logo->setAttribute(Qt::WA_TransparentForMouseEvents);

    m_connectActionItem->isSelect = false;
    m_connectActionItem->setBorder(enableColor, 1);
    m_connectActionItem->setColors(enableColor, enableColor, Qt::transparent);
    m_connectActionItem->setCornerRadius(14);
    m_connectActionItem->setCursor(Qt::PointingHandCursor);
    // The action items report no click signal to this view; their clicks are picked out of the raw
    // mouse events in eventFilter().
    m_connectActionItem->installEventFilter(this);
    QPointer<VPNView> self = this;
    // Every event type but Enter is handled as the pointer leaving. The border colour is read back
    // and passed on unchanged, so the one chosen by setConnectEnabled() survives hovering, and the
    // text colour on leaving follows the enabled state at that moment, not the one at entry.
    m_connectActionItem->trackingClosure = [self](QEvent::Type type) {
        if (!self)
            return;
        ActionItemView *item = self->m_connectActionItem;
        if (type == QEvent::Enter) {
            item->setColors(item->layerBorderColor(), Qt::white, self->enableColor);
        } else {
            item->setColors(item->layerBorderColor(), self->m_connectEnabled ? self->enableColor : self->unableColor,
                            Qt::transparent);
        }
    };

    m_routeBtn->applyFlatStyle();
    m_routeBtn->setLayerBackgroundColor(Qt::transparent);
    m_routeBtn->setFlatTitle(QString(), colorFromHexString(QStringLiteral("#FF883E"), 1), AppFont::system(12),
                             Qt::AlignRight);
    m_routeBtn->setImage(ImageAssets::named(QStringLiteral("drop-down")));
    m_routeBtn->setImagePosition(FlatButton::ImagePosition::ImageTrailing);
    m_routeBtn->setCursor(Qt::PointingHandCursor);
    m_routeBtn->setFocusPolicy(Qt::NoFocus);
    connect(m_routeBtn, &QPushButton::clicked, this, &VPNView::routeItemDidClick);

    m_buyActionItem->setCornerRadius(10);
    m_buyActionItem->setLayerBackgroundColor(colorFromHexString(QStringLiteral("#09BB07"), 1));
    m_buyActionItem->setCursor(Qt::PointingHandCursor);
    m_buyActionItem->installEventFilter(this);

    m_expireDateText->setTextFormat(Qt::PlainText);
    m_expireDateText->setText(QStringLiteral(" "));
    m_expireDateText->setFont(lightFont());
    m_expireDateText->setTextInteractionFlags(Qt::NoTextInteraction);
    QPalette palette = m_expireDateText->palette();
    palette.setColor(QPalette::WindowText, bottomTextColor());
    m_expireDateText->setPalette(palette);

    m_shareBtn->applyFlatStyle();
    m_shareBtn->setLayerBackgroundColor(Qt::transparent);
    m_shareBtn->setImage(ImageAssets::named(QStringLiteral("share")));
    m_shareBtn->setImagePosition(FlatButton::ImagePosition::ImageLeading);
    m_shareBtn->setFlatTitle(t("share"), bottomTextColor(), AppFont::system(12), Qt::AlignLeft);
    m_shareBtn->setFocusPolicy(Qt::NoFocus);
    m_shareBtn->setCursor(Qt::PointingHandCursor);
    connect(m_shareBtn, &QPushButton::clicked, this, &VPNView::shareItemDidClick);

    m_refreshBtn->applyFlatStyle();
    m_refreshBtn->setLayerBackgroundColor(Qt::transparent);
    m_refreshBtn->setText(QString());
    m_refreshBtn->setImage(ImageAssets::named(QStringLiteral("refresh")));
    m_refreshBtn->setFocusPolicy(Qt::NoFocus);
    m_refreshBtn->setCursor(Qt::PointingHandCursor);
    connect(m_refreshBtn, &QPushButton::clicked, this, &VPNView::refreshItemDidClick);

    layoutViews();
}

// A missing configuration counts the same as is_Check == 1. The answer decides more than layout:
// when it is false, handleRouteList() offers only the routes flagged "hk" and updateExpireDate()
// raises no alert.
bool VPNView::bottomRowPlaced() const
{
    const std::optional<ConfigModel> config = ConfigManager::shared().config();
    return config && config->is_Check != 1;
}

// Places everything from the current size and may be called any number of times. Later steps read
// earlier geometry: the connect button hangs from the ring, the share button takes its height from
// the route button, and the refresh button needs the expiry line, share and purchase buttons in
// place. In a 360 by 540 view the ring's centre is (180, 213), its top left (84, 117), and the
// connect button starts at (130, 341).
void VPNView::layoutViews()
{
    const int w = width();
    const int h = height();
    // The ring: centred, its centre 57 above the view's centre.
    const QPoint ringCentre(w / 2, h / 2 - 57);
    m_connectAnimView->setGeometry(ringCentre.x() - kRingSide / 2, ringCentre.y() - kRingSide / 2, kRingSide,
                                   kRingSide);
    m_logo->setGeometry((kRingSide - 52) / 2, (kRingSide - 52) / 2, 52, 52);
    // QRect::bottom() is the last row inside the rectangle, one less than top plus height, hence
    // the + 1 before the gap of 32.
    m_connectActionItem->setGeometry(ringCentre.x() - 50, m_connectAnimView->geometry().bottom() + 1 + 32, 100, 28);
    placeRouteButton();

    if (!bottomRowPlaced()) {
        // Without the configuration the bottom row has no place in the view.
        for (QWidget *v : {static_cast<QWidget *>(m_buyActionItem), static_cast<QWidget *>(m_expireDateText),
                           static_cast<QWidget *>(m_shareBtn), m_refreshCTView})
            v->setGeometry(0, 0, 0, 0);
        m_refreshBtn->setGeometry(0, 0, 0, 0);
        return;
    }
    // The expiry line is as wide as its longest text in its font.
    const QString sample = t("Your service expiration time") + QStringLiteral("：yyyy-MM-dd  ");
    const int lineWidth = int(std::ceil(QFontMetricsF(m_expireDateText->font()).horizontalAdvance(sample)));
    // 17 high, or as high as its font needs, its bottom 33 above the view's.
    const int lineHeight = qMax(17, m_expireDateText->sizeHint().height());
    const int lineTop = h - 33 - lineHeight;
    m_expireDateText->setGeometry(24, lineTop, lineWidth, lineHeight);
    const QFontMetricsF shareMetrics(m_shareBtn->font());
    const int shareWidth = int(std::ceil(shareMetrics.horizontalAdvance(m_shareBtn->text()))) + 16 + 6;
    // Centred on the route button's line: that button covers rows 32 to 48, its centre is 40, so
    // this one starts at 31 and its 19 rows are centred on 40 too.
    m_shareBtn->setGeometry(24, m_routeBtn->geometry().center().y() - 9, shareWidth, 19);
    m_buyActionItem->setGeometry(w - 24 - 68, lineTop + (lineHeight - 20) / 2, 68, 20);
    placeRefreshAfterExpiry(m_refreshAfterLine);
}

void VPNView::placeRouteButton()
{
    // 88 wide, or as wide as the route's name and the arrow need (a name is
    // never cut), its right edge 24 from the view's.
    const QString title = m_routeBtn->text();
    const qreal needed = std::ceil(FlatTitleButtonCell::titleWidth(m_routeBtn->font(), title)) +
                         m_routeBtn->image().deviceIndependentSize().width() + 2;
    // The upper bound is half the view less the margin, but never under 88, since qBound() needs
    // its minimum not to exceed its maximum. In a 400 wide view it is 176, so a needed width of
    // 120 is kept and the button starts at x = 256; in a 200 wide view half less 24 is only 76,
    // and 88 is used.
    const int widest = qMax(88, width() / 2 - 24);
    const int routeWidth = qBound(88, int(needed), widest);
    m_routeBtn->setGeometry(width() - 24 - routeWidth, 32, routeWidth, 17);
}

void VPNView::setRouteTitle(const QString &name)
{
    // The tab becomes part of the button's text, so placeRouteButton() measures it with the name.
    // The button must be placed again after each change because its width depends on the text
    // while its right edge stays fixed.
    m_routeBtn->setText(name + QLatin1Char('\t'));
    placeRouteButton();
}

// The choice is stored before the early return, so a call made while the bottom row has no place
// still takes effect when layoutViews() later places the row. For a line at x = 24 that is 200
// wide, right() is 223 and the refresh button starts at 226, a gap of 2.
void VPNView::placeRefreshAfterExpiry(bool afterLine)
{
    m_refreshAfterLine = afterLine;
    if (!bottomRowPlaced())
        return;
    if (afterLine) {
        const QRect line = m_expireDateText->geometry();
        m_refreshCTView->setGeometry(line.right() + 1 + 2, line.center().y() - 8, 16, 16);
    } else {
        // Nobody signed in: under the share button's middle, on the purchase button's line.
        m_refreshCTView->setGeometry(m_shareBtn->geometry().center().x() - 8,
                                     m_buyActionItem->geometry().center().y() - 8, 16, 16);
    }
    m_refreshBtn->setGeometry(0, 0, 16, 16);
}

void VPNView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    layoutViews();
}

// ---- observers -----------------------------------------------------------

void VPNView::addObservers()
{
    // New user data reloads both the routes and the expiry line. Logging out clears the route's
    // data and the date but leaves the list in the chooser as it is.
    NotificationCenter &center = NotificationCenter::defaultCenter();
    center.addObserver(QString::fromLatin1(UserManager::kUpdateUserInfo), this, [this](const Notification &) {
        loadRouteList();
        updateExpireDate();
    });
    center.addObserver(NotificationName::logout(), this, [this](const Notification &) {
        setRouteInfo(std::nullopt);
        updateExpireDate();
    });
    // A configuration that arrives after the view was built places the
    // bottom row then.
    center.addObserver(QString::fromLatin1(ConfigManager::kConfigChanged), this,
                       [this](const Notification &) { layoutViews(); });
    // There may be no monitor. The connection is tied to this view as receiver, so Qt drops it
    // when the view is destroyed.
    if (std::shared_ptr<Reachability> monitor = ReachabilityManager::shared().reachability())
        connect(monitor.get(), &Reachability::reachabilityChanged, this, &VPNView::reachabilityChanged);
}

// The first report is swallowed, as the constructor has already started a load. From the second
// on, a reachable network refreshes the user, while a lost one changes nothing here.
void VPNView::reachabilityChanged(Reachability *monitor)
{
    if (isFirstInit) {
        isFirstInit = false;
        return;
    }
    if (monitor && monitor->isReachable())
        refreshUserInfo();
}

bool VPNView::event(QEvent *event)
{
    return QWidget::event(event);
}

// Qt delivers a release to the widget that got the press even when the pointer has left it, hence
// the test against the item's rectangle. The event type is checked first because the cast to
// QMouseEvent is valid only for mouse events. While the connect button is locked its release is
// passed on instead of being consumed.
bool VPNView::eventFilter(QObject *watched, QEvent *event)
{
    // The two action items take a click as their gesture.
    // A press released outside the item is no click.
    if (event->type() == QEvent::MouseButtonRelease && static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton &&
        (watched == m_connectActionItem || watched == m_buyActionItem) &&
        static_cast<QWidget *>(watched)->rect().contains(static_cast<QMouseEvent *>(event)->position().toPoint())) {
        if (watched == m_connectActionItem && m_connectEnabled) {
            onoffItemDidClick(m_connectActionItem);
            return true;
        }
        if (watched == m_buyActionItem) {
            buyItemDidClick(m_buyActionItem);
            return true;
        }
    }
    // The route button's arrow follows its popover.
    // Compared as a plain address: the popover may be half destroyed when
    // its last events come through.
    if (watched == m_popoverObject) {
        if (event->type() == QEvent::Show)
            m_routeBtn->setImage(ImageAssets::named(QStringLiteral("drop-up")));
        else if (event->type() == QEvent::Hide)
            m_routeBtn->setImage(ImageAssets::named(QStringLiteral("drop-down")));
    }
    return QWidget::eventFilter(watched, event);
}

// ---- the connect button --------------------------------------------------

bool VPNView::isConnectEnabled() const
{
    return m_connectEnabled;
}

void VPNView::setConnectLook(const QColor &border, const QColor &text, const QColor &background)
{
    m_connectActionItem->setColors(border, text, background);
}

// The item is not disabled as a widget: the flag is what eventFilter() tests, and cursor and
// colours only show it. Hover tracking therefore goes on while the button is locked.
void VPNView::setConnectEnabled(bool enabled)
{
    m_connectEnabled = enabled;
    m_connectActionItem->setCursor(enabled ? Qt::PointingHandCursor : Qt::ArrowCursor);
    if (enabled)
        setConnectLook(enableColor, enableColor, Qt::transparent);
    else
        setConnectLook(unableColor, unableColor, Qt::transparent);
}

// The checks run in a fixed order and the first one that fails ends the click, so at most one page
// or message appears: terms, signed-in user, sender type, network, route data. When there is no
// reachability monitor, the network check passes.
void VPNView::onoffItemDidClick(QWidget *sender)
{
    if (!ServiceManager::shared().accept) {
        (new TextFieldVC)->present();
        return;
    }
    if (!UserManager::shared().userInfo()) {
        presentLoginPage();
        return;
    }
    if (!qobject_cast<ActionItemView *>(sender))
        return;
    if (std::shared_ptr<Reachability> monitor = ReachabilityManager::shared().reachability();
        monitor && !monitor->isReachable()) {
        showHUD(t("please check the network"), false, true, 1.0);
        return;
    }
    if (currentRouteInfo)
        return;
    // Without the route's data the sign-in page opens: signing in again
    // fetches it anew.
    presentLoginPage();
}

void VPNView::presentLoginPage()
{
    (new LoginController)->show(false, true);
}

void VPNView::showHUD(const QString &text, bool inView, bool mask, double seconds)
{
    HUD::post(text, HUD::UIStyle::text(), mask, seconds, inView ? this : nullptr);
}

// ---- the bottom row ------------------------------------------------------

void VPNView::refreshItemDidClick()
{
    refreshUserInfo();
}

void VPNView::shareItemDidClick()
{
    if (std::shared_ptr<Reachability> monitor = ReachabilityManager::shared().reachability();
        monitor && !monitor->isReachable())
        showHUD(t("please check the network"), false, true, 1.0);
}

void VPNView::buyItemDidClick(QWidget *sender)
{
    // A purchase from this view leads nowhere in this client.
    Q_UNUSED(sender);
}

void VPNView::refreshUserInfo()
{
    using ViewAnimations::Kind;
    // The spin doubles as the busy flag. A running one means a refresh is still waiting for its
    // answer, so the call returns; one left paused by an earlier answer is resumed; otherwise a
    // new one starts.
    if (ViewAnimations::isAnimating(m_refreshBtn, Kind::rotation)) {
        QAbstractAnimation *spin = ViewAnimations::animation(m_refreshBtn, Kind::rotation);
        if (spin && spin->state() == QAbstractAnimation::Running)
            return;
        ViewAnimations::resumeAnimation(m_refreshBtn);
    } else {
        ViewAnimations::startRotation(m_refreshBtn, true, 1.0);
    }
    QPointer<VPNView> self = this;
    // Called after the spin has started, so that even an immediate answer finds an animation to
    // pause. The answer's content is not used here: the date and the routes are renewed by the
    // kUpdateUserInfo observer.
    UserManager::shared().updateUserInfo([self](const std::optional<UserInfo> &) {
        if (self)
            ViewAnimations::pauseAnimation(self->m_refreshBtn);
    });
}

// Without a user the line is blank and the refresh button moves under the share button. Both times
// are in seconds and the comparison is strict: with expire_time 1000, no alert is raised at clock
// 1000, but one is at 1001.
void VPNView::updateExpireDate()
{
    const std::optional<UserInfo> &user = UserManager::shared().userInfo();
    if (!user) {
        m_expireDateText->setText(QStringLiteral(" "));
        placeRefreshAfterExpiry(false);
        return;
    }
    // Raised on every update while the service time is over, also when the
    // one raised before is still open (raising it updates nothing, so this
    // cannot feed itself).
    if (bottomRowPlaced() && user->expire_time < wallClock()) {
        auto *alert = new AlertVC(t("tips"), t("service_expired"), ImageAssets::named(QStringLiteral("caution")),
                                  {t("cancel"), t("purchase")}, true);
        QPointer<AlertVC> guard = alert;
        QPointer<VPNView> self = this;
        // The result carries the index into the two titles above, 0 for cancel and 1 for purchase.
        // A value that is no number would also convert to 0, so isInt tells it from a real cancel.
        // Alert and view may each be gone by then and are guarded separately.
        alert->show(false, true, std::nullopt, [guard, self](const std::optional<VCCompleteDictionary> &result) {
            if (!result || !result->contains(VCCompleteKey()))
                return;
            bool isInt = false;
            const int index = result->value(VCCompleteKey()).toInt(&isInt);
            if (!isInt)
                return;
            if (guard)
                guard->dismiss(false);
            if (index == 1 && self)
                self->buyItemDidClick(self->m_buyActionItem);
        });
    }
    const QDateTime expiry = QDateTime::fromSecsSinceEpoch(user->expire_time);
    m_expireDateText->setText(t("Your service expiration time") + QStringLiteral("：") +
                              formatDateInTimeZone(expiry, QStringLiteral("yyyy-MM-dd")));
    placeRefreshAfterExpiry(true);
}

// ---- transitional and idle displays --------------------------------------

void VPNView::showDisconnecting(bool transitional)
{
    // The transitional display locks the button and restores it after 1000 ms, the same length as
    // the ring's default animationDuration of 1.0 s. With this as its context, the timer does not
    // fire once the view is destroyed. The other branch goes to the idle display at once.
    if (transitional) {
        m_connectAnimView->closeConnect();
        m_connectActionItem->titleText()->setText(t("disconnecting"));
        setConnectEnabled(false);
        QPointer<VPNView> self = this;
        QTimer::singleShot(1000, this, [self] {
            if (self)
                self->resetConnectItem();
        });
        return;
    }
    m_connectAnimView->removeConnectlayer();
    m_connectActionItem->titleText()->setText(t("connect"));
    setConnectEnabled(true);
}

// The user is looked up when the delay ends, not when it began. After a list failure with code
// 4003 the user has already been cleared, so the sign-in message follows the unwinding.
void VPNView::resetConnectItem()
{
    m_connectActionItem->titleText()->setText(t("connect"));
    setConnectEnabled(true);
    if (!UserManager::shared().userInfo())
        showHUD(t("please sign in"), true, false, 1.5);
}

// ---- routes --------------------------------------------------------------

VPNRouteListVC *VPNView::routeListVC()
{
    // Often made by handleRouteList() before the popover was ever opened, so the chooser already
    // holds its list when it is first shown. The view is its parent and owns it.
    if (!m_routeListVC) {
        m_routeListVC = new VPNRouteListVC(this);
        QPointer<VPNView> self = this;
        m_routeListVC->itemActionBlock = [self](const VPNRouteItemModel &route) {
            if (self)
                self->routeDidSelect(route);
        };
    }
    return m_routeListVC;
}

Popover *VPNView::routePopover()
{
    if (!m_routePopover) {
        m_routePopover = new Popover;
        m_routePopover->setObjectName(QStringLiteral("routePopover"));
        m_routePopover->frameColor = Qt::white;
        PopoverBGView *content = routeListVC()->view();
        m_routePopover->setContentView(content);
        m_routePopover->installEventFilter(this);
        m_popoverObject = m_routePopover.data();
        QPointer<Popover> popover = m_routePopover;
        // When the chooser's content changes size, an open popover is shown again at its stored
        // anchor and edge so that it fits. The block belongs to the chooser, which can outlive the
        // popover, hence the guarded pointer.
        routeListVC()->updateFrameBlock = [popover](const QRect &frame) {
            if (popover && popover->isVisible() && popover->contentView())
                popover->show(popover->property("anchor").toRect(), popover->preferredEdge());
            Q_UNUSED(frame);
        };
    }
    return m_routePopover;
}

void VPNView::routeItemDidClick()
{
    showRoutePopover();
}

void VPNView::showRoutePopover()
{
    Popover *popover = routePopover();
    // The rightmost 50 points of the route button, the popover below it.
    const QRect button = m_routeBtn->rect();
    // For a 120 wide button right() is 119, so the anchor starts at 70 and covers 70 to 119. It is
    // kept as a property in global coordinates because the later calls that show the open popover
    // again read it from there.
    const QRect anchor(m_routeBtn->mapToGlobal(QPoint(button.right() + 1 - 50, button.top())), QSize(50, button.height()));
    popover->setProperty("anchor", anchor);
    popover->show(anchor, 1);
}

// Each call takes a new round, and an answer is handled only if its round is still the latest:
// after two quick calls, rounds 1 and 2, the answer to 1 is dropped and the answer to 2 unlocks
// the button.
void VPNView::loadRouteList()
{
    setConnectEnabled(false);
    isLoadRouteIng = true;
    const quint64 round = ++m_routeListRound;
    ++m_routeInfoRound; // a new list drops the answers for the old one's routes
    QPointer<VPNView> self = this;
    currentService().routeList(this, [self, round](const NetworkResult<VPNRouteListModel> &result) {
        if (self && self->m_routeListRound == round)
            self->handleRouteList(result);
    });
}

// A list with routes leaves the button locked until loadRouteInfo() has the chosen route's data;
// the other outcomes unlock it here. A failure also clears the current route data, whereas an
// array answer empties the chooser but keeps that data.
void VPNView::handleRouteList(const NetworkResult<VPNRouteListModel> &result)
{
    VPNRouteListVC *chooser = routeListVC();
    switch (result.kind) {
    case NetworkResult<VPNRouteListModel>::Kind::Object: {
        VPNRouteListModel offered;
        if (bottomRowPlaced()) {
            offered.routeList = result.object.routeList;
        } else {
            for (const VPNRouteItemModel &route : result.object.routeList)
                if (route.flag_name == QStringLiteral("hk"))
                    offered.routeList.push_back(route);
        }
        chooser->modelList = offered;
        chooser->reloadItems();
        if (offered.routeList.empty()) {
            // Nothing to offer: the page takes clicks again and says so.
            setConnectEnabled(true);
            isLoadRouteIng = false;
            showHUD(t("no route available"), false, true, 1.5);
            return;
        }
        // The remembered route wins if it is still offered, else the first one does: with ids 3,
        // 7, 9 and 7 remembered, 7 is taken; with 3 and 9 left, 3 is. front() is valid because an
        // empty list has returned above.
        const std::optional<qint64> remembered = UserManager::shared().routeId();
        VPNRouteItemModel current = offered.routeList.front();
        if (remembered)
            for (const VPNRouteItemModel &route : offered.routeList)
                if (route.id == *remembered) {
                    current = route;
                    break;
                }
        setRouteTitle(current.name);
        const std::optional<VPNRouteItemModel> previous = chooser->currentModel;
        chooser->currentModel = current;
        // The old highlight is removed before the new one is set. In the other order, a reload
        // that keeps the same route would end with it in the plain colour.
        chooser->highlightItem(previous, colorFromHexString(QStringLiteral("#D1D1D1"), 1));
        chooser->highlightItem(current, colorFromHexString(QStringLiteral("#FF883E"), 1));
        loadRouteInfo(current.id);
        break;
    }
    case NetworkResult<VPNRouteListModel>::Kind::Array:
        chooser->modelList.reset();
        chooser->reloadItems();
        setConnectEnabled(true);
        break;
    case NetworkResult<VPNRouteListModel>::Kind::Failure:
        showHUD(result.envelope ? result.envelope->msg : t("please check the network"), false, true, 1.5);
        chooser->modelList.reset();
        chooser->reloadItems();
        setConnectEnabled(true);
        setRouteInfo(std::nullopt);
        // The user is cleared first, so that resetConnectItem() finds nobody signed in when the
        // delay ends. State 2 takes the timed display, which locks the button again, state 1 goes
        // straight to idle, and other states leave the display alone.
        if (result.envelope && result.envelope->code == 4003) {
            UserManager::shared().setUserInfo(std::nullopt);
            if (currentVpnState == 2)
                showDisconnecting(true);
            else if (currentVpnState == 1)
                showDisconnecting(false);
        }
        break;
    }
    // The chooser's rows may have changed, so an open popover is shown again to match its content.
    if (m_routePopover && m_routePopover->isVisible())
        m_routePopover->show(m_routePopover->property("anchor").toRect(), m_routePopover->preferredEdge());
    isLoadRouteIng = false;
}

// Cached data that has not expired is used at once, without a request. Otherwise the route is
// asked for under a new round, so when two requests overlap only the later one's answer is
// handled.
void VPNView::loadRouteInfo(qint64 routeId)
{
    const auto [expired, cached] = UserManager::shared().cachedRouteInfo(routeId);
    if (!expired && cached) {
        setRouteInfo(cached);
        setConnectEnabled(true);
        return;
    }
    QPointer<VPNView> self = this;
    const quint64 round = ++m_routeInfoRound;
    currentService().routeInfo(routeId, this,
                               [self, routeId, round](const NetworkResult<VPNRouteInfoModel> &result) {
                                   if (self && self->m_routeInfoRound == round)
                                       self->handleRouteInfo(result, routeId);
                               });
}

// The button is unlocked whatever the answer. Data is cached under the id that was requested,
// which the callback carries along. An array leaves the earlier data in place. A failure clears
// it, so the next connect click that passes the earlier checks opens the sign-in page; code 4003
// opens that page right away.
void VPNView::handleRouteInfo(const NetworkResult<VPNRouteInfoModel> &result, qint64 routeId)
{
    setConnectEnabled(true);
    switch (result.kind) {
    case NetworkResult<VPNRouteInfoModel>::Kind::Object:
        setRouteInfo(result.object);
        UserManager::shared().saveRouteInfo(result.object, routeId);
        break;
    case NetworkResult<VPNRouteInfoModel>::Kind::Array:
        break;
    case NetworkResult<VPNRouteInfoModel>::Kind::Failure: {
        setRouteInfo(std::nullopt);
        if (result.envelope && result.envelope->code == 4003)
            presentLoginPage();
        const QString error = result.error ? result.error->description : QString();
        std::printf("--Failure-->%s,%s\n", qPrintable(error), result.envelope ? qPrintable(result.envelope->msg) : "");
        std::fflush(stdout);
        break;
    }
    }
}

void VPNView::routeDidSelect(const VPNRouteItemModel &route)
{
    setRouteTitle(route.name);
    if (m_routePopover)
        m_routePopover->hide();
    // Seconds with a millisecond fraction, so 1500 ms gives 1.5. It is read from the system clock,
    // not from wallClock(), so a clock set by a test has no effect on it.
    disconnectTimeInterval = double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
    loadRouteInfo(route.id);
    // Storing the id is what lets the next handleRouteList() come back to this route.
    UserManager::shared().setRouteId(route.id);
}

// Changes to the route data in this class go through here, so that routeInfoDidChange() runs after
// each one. Assigning currentRouteInfo directly would skip it.
void VPNView::setRouteInfo(std::optional<VPNRouteInfoModel> info)
{
    currentRouteInfo = std::move(info);
    routeInfoDidChange();
}

void VPNView::routeInfoDidChange()
{
    // Clearing the data does not use up isFirstLoadRouteInfo; the flag falls with the first real
    // data.
    if (!currentRouteInfo)
        return;
    if (isFirstLoadRouteInfo) {
        isFirstLoadRouteInfo = false;
        return;
    }
    // What a route change should do to a running connection is not decided:
    // the step after the ring's unwinding is left empty.
}
