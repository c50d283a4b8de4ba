#include "MainVC.h"

#include <QFontMetricsF>
#include <QUrl>

#include <cmath>
#include <cstdio>

#include "AppConfig.h"
#include "AppFont.h"
#include "AppInfo.h"
#include "BootPage.h"
#include "Colors.h"
#include "ConnectTitle.h"
#include "CountDownButton.h"
#include "FlatButton.h"
#include "GameListVC.h"
#include "HUD.h"
#include "HelpManager.h"
#include "InterfaceTranslator.h"
#include "LayerView.h"
#include "LayoutPin.h"
#include "LineListVC.h"
#include "LogManager.h"
#include "LoginManager.h"
#include "LoginVC.h"
#include "LinkManager.h"
#include "MainContentParts.h"
#include "MessageManager.h"
#include "MessageVC.h"
#include "MyBackView.h"
#include "MyVC.h"
#include "MessageBoxVC.h"
#include "MultiLanguageManager.h"
#include "base/NotificationCenter.h"
#include "base/NotificationNames.h"
#include "RemoteConfigManager.h"
#include "ServiceVC.h"
#include "SettingVC.h"
#include "SpotLightManager.h"
#include "SignInStep.h"
#include "base/StringHelper.h"
#include "TunnelControl.h"
#include "UrlOpener.h"
#include "VQNetWork.h"
#include "Localized.h"

namespace {
// The translation context of the texts written in this file.
constexpr const char *kTexts = "MainVC";
} // namespace

namespace {

// The reply of the pause/resume request, which nobody reads.
struct TriggerReply
{
    void mapping(VQMap &) {}
};

QColor hex(const char *text)
{
    return colorFromHexString(QString::fromLatin1(text), 1.0);
}


// A flat button: background, title colour, font and alignment; corner radius
// when given. The title is set by retranslate().
FlatButton *makeButton(QWidget *parent, const QRectF &frame, const QColor &background, const QColor &titleColor,
                       qreal fontSize, Qt::Alignment alignment, qreal radius = 0)
{
    auto *button = new FlatButton(parent);
    button->applyFlatStyle();
    button->setLayerBackgroundColor(background);
    button->setFlatTitle(QString(), titleColor, AppFont::system(fontSize), alignment);
    if (radius > 0)
        button->setCornerRadius(radius);
    button->setFocusPolicy(Qt::NoFocus);
    if (!frame.isEmpty())
        LayoutPin::appKitFrame(button, frame);
    return button;
}

// A button that only shows text: clicks pass through to the view under it.
FlatButton *makeLabel(QWidget *parent, const QRectF &frame, qreal fontSize)
{
    FlatButton *label = makeButton(parent, frame, Qt::transparent, lightTextColor(), fontSize, Qt::AlignLeft);
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    return label;
}

LayerView *makePanel(QWidget *parent, const QRectF &frame, const QColor &background)
{
    auto *panel = new LayerView(parent);
    panel->setLayerBackgroundColor(background);
    LayoutPin::appKitFrame(panel, frame);
    return panel;
}

void openPage(BaseVC *page)
{
    page->show(false, true);
}

bool signedIn()
{
    return LoginManager::shared().isSignedIn();
}

} // namespace

MainVC *mainVC()
{
    static QPointer<MainVC> instance;
    if (!instance)
        instance = new MainVC;
    return instance;
}

MainVC::MainVC(QObject *parent) : QObject(parent)
{
    observeForAccountTab();
}

void MainVC::observeForAccountTab()
{
    // The account tab writes a line on every sign-in and sign-out; it is
    // built only when asked for, so until then the page writes it.
    NotificationCenter &center = NotificationCenter::defaultCenter();
    center.addObserver(NotificationName::LoginSuccess(), this, [this](const Notification &) {
        if (!m_myBackView)
            std::printf("LoginSuccess\n");
    });
    center.addObserver(NotificationName::kLoginOutSuccess(), this, [this](const Notification &) {
        if (!m_myBackView)
            std::printf("LoginOutSuccess\n");
    });
}

MyBackView *MainVC::myBackView()
{
    if (!m_myBackView)
        m_myBackView = std::make_unique<MyBackView>();
    return m_myBackView.get();
}

void MainVC::buildUnshownParts()
{
    myBackView();
    contentParts();
}

MainContentParts *MainVC::contentParts()
{
    if (!m_content && m_view) {
        m_content = new MainContentParts(m_view, m_view);
        m_content->applyRemoteConfig();
    }
    return m_content;
}

MainVC::~MainVC()
{
    if (&LineChoiceHost::shared() == this)
        LineChoiceHost::setShared(nullptr);
    delete m_view.data();
    std::fputs("---> MainVC.cpp[~MainVC], deinit\n", stdout);
    std::fflush(stdout);
}

QWidget *MainVC::view()
{
    if (!m_view) {
        loadView();
        viewDidLoad();
    }
    return m_view;
}

void MainVC::loadView()
{
    auto *page = new LayerView;
    page->setObjectName(QStringLiteral("mainVC"));
    page->setLayerBackgroundColor(hex("#081841"));
    page->resize(mainWidth, mainHeight);
    m_view = page;
}

void MainVC::viewDidLoad()
{
    setupUI();
    // The link and message managers exist from here on (the message manager
    // with its stored count); the parts that show them wait for first use.
    LinkManager::shared();
    if (!m_observing) {
        m_observing = true;
        observe();
        connect(&MultiLanguageManager::shared(), &MultiLanguageManager::languageChanged, this, &MainVC::retranslate);
    }
    MessageManager::shared();
    m_boot = new BootPage(m_view, this);
    retranslate();
}

void MainVC::setupUI()
{
    QWidget *page = m_view;
    const QColor panelNavy = hex("#26294A");
    const QColor buttonBlue = hex("#304270");
    const QColor accent = hex("#1473E6");

    m_mainView = makePanel(page, QRectF(0, 0, 540, 388), panelNavy);
    m_mainView->setObjectName(QStringLiteral("mainView"));
    m_userLabel = makeLabel(m_mainView, QRectF(21.5, 357, 300, 20), 13);
    m_timeCaption = makeLabel(m_mainView, QRectF(21.5, 316, 150, 20), 13);
    m_timeBox = makePanel(m_mainView, QRectF(82, 300, 200, 48), buttonBlue);
    m_timeLabel = makeLabel(m_timeBox, QRectF(7.5, 27, 132, 14), 10);
    m_pauseLabel = makeLabel(m_timeBox, QRectF(7.5, 7, 132, 14), 10);
    m_pauseButton = makeButton(m_timeBox, QRectF(150, 6, 40, 16), accent, Qt::white, 13, Qt::AlignHCenter, 8);
    connect(m_pauseButton, &QPushButton::clicked, this, &MainVC::onClickPause);

    m_chargeButton = makeButton(m_mainView, QRectF(332, 304, 190, 24), buttonBlue, Qt::white, 13, Qt::AlignHCenter, 4);
    connect(m_chargeButton, &QPushButton::clicked, this, &MainVC::onClickCharge);
    m_refreshButton = makeButton(m_mainView, QRectF(332, 350, 82, 24), buttonBlue, Qt::white, 13, Qt::AlignHCenter, 4);
    connect(m_refreshButton, &QPushButton::clicked, this, &MainVC::onClickRefresh);

    // Pinned 15 from the left and 10 from the bottom at its own size (placed
    // by retranslate once it has its title).
    m_versionButton = makeButton(m_mainView, QRectF(), panelNavy, Qt::white, 13, Qt::AlignHCenter);
    connect(m_versionButton, &QPushButton::clicked, this, &MainVC::onClickVersion);

    m_loginButton = makeButton(m_mainView, QRectF(440, 350, 82, 24), buttonBlue, Qt::white, 13, Qt::AlignHCenter, 4);
    connect(m_loginButton, &QPushButton::clicked, this, &MainVC::onClickLogout);

    m_gamePanel = makePanel(m_mainView, QRectF(20, 30, 500, 259), hex("#081841"));
    m_gamePrompt = makeLabel(m_gamePanel, QRectF(13.5, 231, 130, 18), 13);
    m_gameLabel = makeButton(m_gamePanel, QRectF(14, 195, 156, 18), buttonBlue, lightTextColor(), 13, Qt::AlignLeft, 2);
    connect(m_gameLabel, &QPushButton::clicked, this, &MainVC::onClickGame);
    m_lienButton = makeButton(m_gamePanel, QRectF(192, 195, 100, 18), buttonBlue, Qt::white, 13, Qt::AlignHCenter, 2);
    connect(m_lienButton, &QPushButton::clicked, this, &MainVC::onClickLine);

    // 80 x 18, 5.5 from the bottom and 18.5 from the right edge of the page.
    m_serviceButton = makeButton(page, QRectF(mainWidth - 18.5 - 80, 5.5, 80, 18), buttonBlue, Qt::white, 13,
                                 Qt::AlignHCenter, 2);
    connect(m_serviceButton, &QPushButton::clicked, this, &MainVC::onClickService);

    m_mainButton = makeButton(m_gamePanel, QRectF(330, 195, 88, 18), accent, Qt::white, 13, Qt::AlignHCenter, 2);
    m_mainButton->setObjectName(QStringLiteral("mainButton"));
    connect(m_mainButton, &QPushButton::clicked, this, &MainVC::onClickConnect);
}

void MainVC::observe()
{
    NotificationCenter &center = NotificationCenter::defaultCenter();
    center.addObserver(NotificationName::LoginSuccess(), this, [this](const Notification &) {
        if (m_view)
            m_loginButton->setText(Localized::text(kTexts, "退出登录"));
        std::puts("LoginSuccess");
        std::fflush(stdout);
    });
    center.addObserver(NotificationName::kLoginOutSuccess(), this, [this](const Notification &) {
        if (m_view) {
            m_loginButton->setText(Localized::text(kTexts, "登录"));
            refreshUserLabels();
            updateLine(WayModel());
            updateGameZone(GameZoneModel());
            TunnelControl::shared().stop();
            resetChoiceTitles();
        }
        std::puts("LoginOutSuccess");
        std::fflush(stdout);
    });
    center.addObserver(HelpManager::serviceVPNStatusNotification(), this, [this](const Notification &) {
        if (!m_view)
            return;
        m_connectTitleFollowsState = true;
        updateConnectTitle();
    });
    center.addObserver(NotificationName::GetUserInfoSuccess(), this,
                       [this](const Notification &) { refreshUserLabels(); });
    center.addObserver(NotificationName::stopForHB(), this, [this](const Notification &) {
        if (m_view)
            TunnelControl::shared().stop();
    });
    center.addObserver(NotificationName::remoteConfig(), this, [this](const Notification &) { applyRemoteConfig(); });
}

void MainVC::retranslate()
{
    if (!m_view)
        return;
    m_loginButton->setText(signedIn() ? Localized::text(kTexts, "退出登录") : Localized::text(kTexts, "登录"));
    m_timeCaption->setText(Localized::text(kTexts, "时长剩余"));
    m_chargeButton->setText(Localized::text(kTexts, "去官网充值"));
    m_refreshButton->setText(Localized::text(kTexts, "刷新时长"));
    m_versionButton->setText(Localized::text(kTexts, "版本号:") + AppInfo::shortVersion());
    const QSize versionSize = m_versionButton->sizeHint();
    LayoutPin::appKitFrame(m_versionButton, QRectF(15, 10, versionSize.width(), versionSize.height()));
    m_gamePrompt->setText(Localized::text(kTexts, "请选择要加速的游戏"));
    m_serviceButton->setText(Localized::text(kTexts, "在线客服"));
    m_boot->retranslate();
    if (m_userLabelsFilled) {
        refreshUserLabels();
    } else {
        // Bare captions until the first user information arrives.
        m_userLabel->setText(Localized::text(kTexts, "用户:"));
        m_timeLabel->setText(Localized::text(kTexts, "不可暂停:"));
        m_pauseLabel->setText(Localized::text(kTexts, "可暂停:"));
        applyPauseTitle();
    }
    applyGameTitle();
    applyLineTitle();
    updateConnectTitle();
}

void MainVC::refreshUserLabels()
{
    if (!m_view)
        return;
    m_userLabelsFilled = true;
    const LoginManager &session = LoginManager::shared();
    const LoginModel model = session.model();
    const UserInfoModel user = session.userModel();
    m_userLabel->setText(Localized::text(kTexts, "用户:") + model.phone);
    m_timeLabel->setText(Localized::text(kTexts, "不可暂停:") + user.remainingText());
    m_pauseLabel->setText(Localized::text(kTexts, "可暂停:") + user.vipRemainingText());
    m_pauseButton->setVisible(StringHelper::integerValue(user.vip_lefttime_stamp) > 0);
    m_pause = user.vip_is_stopped == QLatin1String("1");
    applyPauseTitle();
}

void MainVC::applyPauseTitle()
{
    // 40 x 16 at (150, 6) in the time box, wider to the left for a longer
    // title ("Resume"), so its right edge stays where it was.
    m_pauseButton->setText(m_pause ? Localized::text(kTexts, "开启") : Localized::text(kTexts, "暂停"));
    const qreal needed = std::ceil(QFontMetricsF(m_pauseButton->font()).horizontalAdvance(m_pauseButton->text())) + 10;
    const qreal width = qMax<qreal>(40, needed);
    LayoutPin::appKitFrame(m_pauseButton, QRectF(190 - width, 6, width, 16));
}

void MainVC::updateConnectTitle()
{
    if (!m_view)
        return;
    m_mainButton->setText(Localized::text(kTexts, connectTitleSource(m_connectTitleFollowsState, TunnelControl::shared().vpnStatus())));
}

void MainVC::resetChoiceTitles()
{
    if (!m_view || signedIn())
        return;
    m_lienButton->setText(Localized::text(kTexts, "选择线路"));
    m_gameLabel->setText(Localized::text(kTexts, "选择游戏"));
}

void MainVC::applyRemoteConfig()
{
    // The page shows neither the invitation picture nor the hint; the hint
    // is kept for the pages that will.
    m_accHint = RemoteConfigManager::shared().model().software_instruction;
    if (m_view) {
        if (m_content)
            m_content->applyRemoteConfig();
        // Once the service has answered at start-up: its messages and links
        // for the message table and the link view.
        MessageManager::shared().fetch();
        LinkManager::shared().fetch();
    }
}

void MainVC::applyGameTitle()
{
    if (!m_view)
        return;
    if (m_gameModel.game_id == -1)
        m_gameLabel->setText(Localized::text(kTexts, "选择游戏"));
    else
        m_gameLabel->setText(m_gameModel.gameRef.name + QLatin1Char('(') + m_gameModel.name + QLatin1Char(')'));
}

void MainVC::applyLineTitle()
{
    if (!m_view)
        return;
    m_lienButton->setText(m_wayModel.name.isEmpty() ? Localized::text(kTexts, "选择线路") : m_wayModel.name);
}

void MainVC::updateLine(const WayModel &line)
{
    m_wayModel = line;
    applyLineTitle();
    // The line without its credentials.
    nlohmann::json json = toJson(line);
    json.erase("username");
    json.erase("password");
    const std::string text = json.dump() + "\n";
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

void MainVC::updateGameZone(const GameZoneModel &zone)
{
    m_gameModel = zone;
    applyGameTitle();
    updateLine(WayModel());
}

void MainVC::openAddress(const QString &address)
{
    UrlOpener::openOrTell(address);
}

void MainVC::showNotice(const QString &text)
{
    HUD::post(text, HUD::UIStyle::text(), true, 1.5);
}

// --- Actions ---------------------------------------------------------------

FlatButton *MainVC::bootPage() const
{
    return m_boot ? m_boot->view() : nullptr;
}

FlatButton *MainVC::skipButton() const
{
    return m_boot ? m_boot->skipButton() : nullptr;
}

CountDownButton *MainVC::bootCountDown() const
{
    return m_boot ? m_boot->countDown() : nullptr;
}

void MainVC::onClickSkip()
{
    if (m_boot)
        m_boot->onClickSkip();
}

void MainVC::onClickBootpage()
{
    if (m_boot)
        m_boot->onClickBootpage();
}

void MainVC::onClickConnect()
{
    whenSignedIn(this, [this] { connectWithChosenLine(); });
}

void MainVC::connectWithChosenLine()
{
    if (!m_wayModel.ip.isEmpty())
        toggleConnection();
    else
        showNotice(Localized::text(kTexts, "请先选择线路"));
}

void MainVC::toggleConnection()
{
    TunnelControl &tunnel = TunnelControl::shared();
    switch (tunnel.vpnStatus()) {
    case VPNStatus::on: {
        auto *box = new MessageBoxVC;
        box->hintStr = Localized::text(kTexts, "停止加速可能会导致游戏掉线，\n确认要继续操作吗?");
        box->ensureAction = [] { TunnelControl::shared().stop(); };
        box->show(false, true);
        break;
    }
    case VPNStatus::off:
        tunnel.setWayModel(m_wayModel);
        tunnel.start();
        tunnel.startHeartbeat(m_wayModel, m_gameModel);
        break;
    case VPNStatus::connecting:
    case VPNStatus::disconnecting:
        break;
    }
}

void MainVC::onClickLine()
{
    whenSignedIn(this, [this] { openLineListIfGameChosen(); });
}

void MainVC::openLineListIfGameChosen()
{
    if (m_gameModel.game_id == -1)
        showNotice(Localized::text(kTexts, "请先选择游戏"));
    else
        openPage(new LineListVC);
}

void MainVC::onClickGame()
{
    openPage(new GameListVC);
}

void MainVC::onClickPause()
{
    whenSignedIn(this, [this] { sendPauseOrResume(); }, AfterSignIn::drop);
}

void MainVC::sendPauseOrResume()
{
    if (m_pauseRequestPending)
        return; // one request at a time: the button shows what the service last said
    const bool resume = m_pause;
    const QVariantMap parameters{
        {QStringLiteral("member_id"), StringHelper::integerValue(LoginManager::shared().model().member_id)},
        {QStringLiteral("action"), resume ? QStringLiteral("open") : QStringLiteral("stop")},
    };
    m_pauseRequestPending = true;
    const QPointer<MainVC> self(this);
    VQNetWork::shared().sendRequest<TriggerReply>(
        AppConfig::URLConfigClass::shared().apiBaseURL() + QStringLiteral("mac/product/trigger"),
        VQNetWork::Method::Post, parameters, [self, resume](const NetworkResult<TriggerReply> &result) {
            if (self)
                self->pauseAnswered(resume, result.isObject(), result.failureMessage(Localized::text(kTexts, "网络错误,请重试")));
        });
}

void MainVC::pauseAnswered(bool resume, bool accepted, const QString &failure)
{
    m_pauseRequestPending = false;
    if (!accepted) {
        // The service did not say so: the time stays as it was.
        showNotice(Localized::text(kTexts, failure));
        return;
    }
    LoginManager &session = LoginManager::shared();
    UserInfoModel user = session.userModel();
    user.vip_is_stopped = resume ? QStringLiteral("0") : QStringLiteral("1");
    session.setUserModel(user);
    refreshUserLabels();
}

void MainVC::onClickRefresh()
{
    const QPointer<MainVC> self(this);
    auto refresh = [self] {
        LoginManager::shared().fetchServerTime(
            [self] {
                if (self)
                    self->showNotice(Localized::text(kTexts, "已刷新时长"));
            },
            [](const QString &) {});
    };
    whenSignedIn(this, refresh);
}

void MainVC::onClickCharge()
{
    openAddress(RemoteConfigManager::shared().model().buysite);
}

void MainVC::onClickService()
{
    openAddress(RemoteConfigManager::shared().model().customer_pc);
}

void MainVC::onClickVersion()
{
    ++m_versionCount;
    // The fifth click wipes the store and ends the program, without asking.
    if (m_versionCount % kVersionClicksToClear == 0)
        Q_EMIT clearDataRequested();
}

void MainVC::onClickClear()
{
    Q_EMIT clearDataRequested();
}

void MainVC::onClickLogout()
{
    if (signedIn()) {
        auto *box = new MessageBoxVC;
        box->hintStr = Localized::text(kTexts, "确定要退出账号么?");
        box->ensureAction = [] { LoginManager::shared().logout(); };
        box->show(false, true);
        return;
    }
    whenSignedIn(this, {}, AfterSignIn::drop);
}

void MainVC::onClickLogin()
{
    if (signedIn()) {
        openPage(new MyVC);
        return;
    }
    openPage(new LoginVC);
}

void MainVC::onClickSwitch()
{
    whenSignedIn(this, [] { openPage(new LineListVC); });
}

void MainVC::onClickInvite()
{
    const QString base = RemoteConfigManager::shared().model().ad_tip_btn_url;
    if (base.isEmpty())
        return;
    const QString memberId = QString::fromLatin1(QUrl::toPercentEncoding(LoginManager::shared().model().member_id));
    UrlOpener::open(base + QStringLiteral("?id=") + memberId);
}

void MainVC::onClickQQ()
{
    UrlOpener::open(RemoteConfigManager::shared().model().service_url);
}

void MainVC::onClickUs()
{
    (new ServiceVC)->show(false, true);
}

void MainVC::onClickMessage()
{
    (new MessageVC)->show(false, true);
    MessageManager::shared().markAllSeen();
}

void MainVC::onClickSpot()
{
    if (MainContentParts *parts = contentParts())
        parts->hideSpotLight();
    SpotLightManager::shared().needShow = false;
    SpotLightManager::shared().save();
}

void MainVC::onClickLeft()
{
    if (MainContentParts *parts = contentParts())
        parts->selectedItem = 0;
    updateTabs();
}

void MainVC::onClickMid()
{
    if (MainContentParts *parts = contentParts())
        parts->selectedItem = 1;
    updateTabs();
}

void MainVC::onClickRight()
{
    if (MainContentParts *parts = contentParts())
        parts->selectedItem = 2;
    updateTabs();
}

void MainVC::updateTabs()
{
    if (MainContentParts *parts = contentParts())
        parts->updateTabs();
}

void MainVC::onClickSpeed()
{
    if (MainContentParts *parts = contentParts())
        parts->showSpeed(true);
}

void MainVC::onClickURL()
{
    if (MainContentParts *parts = contentParts())
        parts->showSpeed(false);
}

void MainVC::onClickSetting()
{
    openPage(new SettingVC);
}
