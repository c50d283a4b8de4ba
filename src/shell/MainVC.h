#pragma once

#include <memory>

#include <QObject>
#include <QPointer>
#include <QString>

#include "GameZoneModel.h"
#include "LineChoiceHost.h"
#include "MainContentParts.h"
#include "WayModel.h"

class BootPage;
class CountDownButton;
class FlatButton;
class LayerView;
class QWidget;

// The main window's content size in logical pixels.
inline constexpr int mainWidth = 540;
inline constexpr int mainHeight = 410;

// The main page: the signed-in account with its two service-time figures and
// the pause/resume, charge and refresh buttons, the version label, the
// sign-in/sign-out button, the game panel with the game, line and connect
// buttons, and the online-service button. It keeps the chosen game zone and
// line (it is the lines subsystem's LineChoiceHost) and follows sign-in,
// sign-out, user information, connection state, heartbeat stop and remote
// configuration through notifications. Its view hosts every presented page.
// The boot page over it is a BootPage; the rules for the connect title and
// the signed-in step live in ConnectTitle and SignInStep.
// Main thread.
class MyBackView;

class MainVC : public QObject, public LineChoiceHost
{
    Q_OBJECT
public:
    explicit MainVC(QObject *parent = nullptr);
    ~MainVC() override;

    // The page's view, built on first use.
    QWidget *view();
    bool isViewLoaded() const { return !m_view.isNull(); }

    // LineChoiceHost
    WayModel wayModel() const override { return m_wayModel; }
    GameZoneModel gameModel() const override { return m_gameModel; }
    void updateLine(const WayModel &line) override;
    void updateGameZone(const GameZoneModel &zone) override;

    bool isPaused() const { return m_pause; }
    qint64 versionCount() const { return m_versionCount; }
    // Clicks on the version label that ask to clear the local data.
    static constexpr int kVersionClicksToClear = 5;

    // The controls (created with the view).
    FlatButton *mainButton() const { return m_mainButton; }
    FlatButton *userLabel() const { return m_userLabel; }
    FlatButton *timeCaption() const { return m_timeCaption; }
    FlatButton *timeLabel() const { return m_timeLabel; }
    FlatButton *pauseLabel() const { return m_pauseLabel; }
    FlatButton *pauseButton() const { return m_pauseButton; }
    FlatButton *chargeButton() const { return m_chargeButton; }
    FlatButton *refreshButton() const { return m_refreshButton; }
    FlatButton *versionButton() const { return m_versionButton; }
    FlatButton *loginButton() const { return m_loginButton; }
    FlatButton *gamePrompt() const { return m_gamePrompt; }
    FlatButton *gameLabel() const { return m_gameLabel; }
    FlatButton *lienButton() const { return m_lienButton; }
    FlatButton *serviceButton() const { return m_serviceButton; }
    FlatButton *bootPage() const;
    FlatButton *skipButton() const;
    CountDownButton *bootCountDown() const;
    LayerView *mainView() const { return m_mainView; }
    // The banner and links, the message table, the tabs and the other content
    // parts. Nothing on the page shows them: they are built on first use or
    // by buildUnshownParts (none before the page's view is).
    MainContentParts *contentParts();
    QString accHint() const { return m_accHint; }

public Q_SLOTS:
    void onClickSkip();
    void onClickBootpage();
    void onClickSwitch();
    void onClickCharge();
    void onClickRefresh();
    void onClickVersion();
    void onClickInvite();
    void onClickLogin();
    void onClickClear();
    void onClickConnect();
    void toggleConnection();
    void updateConnectTitle();
    void onClickUs();
    void onClickMessage();
    void onClickSetting();
    void onClickQQ();
    void onClickSpot();
    void resetChoiceTitles();
    void applyRemoteConfig();
    void refreshUserLabels();
    void onClickLeft();
    void onClickMid();
    void onClickRight();
    void updateTabs();
    void onClickSpeed();
    void onClickURL();
    void onClickPause();
    void onClickService();
    void onClickGame();
    void onClickLogout();
    void onClickLine();
    void connectWithChosenLine();
    void openLineListIfGameChosen();
    // Puts every text of the page in the current interface language.
    void retranslate();

Q_SIGNALS:
    // The local data is to be cleared and the program ended (the version
    // label's fifth click, or the clearing handler): the application does it
    // at once, on its way out.
    void clearDataRequested();

public:
    // The account tab: kept, never shown. Built on first use or by
    // buildUnshownParts; until then the page writes its sign-in and sign-out
    // lines on standard output.
    MyBackView *myBackView();
    // Builds the account tab and the content parts (the window does so once
    // it is on screen, so that they follow the service from then on).
    void buildUnshownParts();

private:
    void loadView();
    void viewDidLoad();
    void setupUI();
    void observe();
    void observeForAccountTab();
    void showNotice(const QString &text);
    // Opens a web address in the browser, or tells why it did not open.
    void openAddress(const QString &address);
    void applyGameTitle();
    void applyLineTitle();
    void applyPauseTitle();
    void sendPauseOrResume();
    void pauseAnswered(bool resume, bool accepted, const QString &failure);

    QPointer<QWidget> m_view;
    std::unique_ptr<MyBackView> m_myBackView;
    LayerView *m_mainView = nullptr;
    FlatButton *m_userLabel = nullptr;
    FlatButton *m_timeCaption = nullptr;
    LayerView *m_timeBox = nullptr;
    FlatButton *m_timeLabel = nullptr;
    FlatButton *m_pauseLabel = nullptr;
    FlatButton *m_pauseButton = nullptr;
    FlatButton *m_chargeButton = nullptr;
    FlatButton *m_refreshButton = nullptr;
    FlatButton *m_versionButton = nullptr;
    FlatButton *m_loginButton = nullptr;
    LayerView *m_gamePanel = nullptr;
    FlatButton *m_gamePrompt = nullptr;
    FlatButton *m_gameLabel = nullptr;
    FlatButton *m_lienButton = nullptr;
    FlatButton *m_serviceButton = nullptr;
    FlatButton *m_mainButton = nullptr;
    BootPage *m_boot = nullptr; // the full-window boot page over the view
    QPointer<MainContentParts> m_content; // goes with the view

    WayModel m_wayModel;
    GameZoneModel m_gameModel;
    qint64 m_versionCount = 0;
    bool m_pause = false;
    bool m_pauseRequestPending = false;
    bool m_userLabelsFilled = false; // the account labels show the user information
    bool m_observing = false; // observers are registered once, whatever views are built
    bool m_connectTitleFollowsState = false; // "开始加速" until the first state change
    QString m_accHint;                      // hint text of the remote configuration
};

// The process's main page, created on first use.
MainVC *mainVC();
