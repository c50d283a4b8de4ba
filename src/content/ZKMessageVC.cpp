#include "ZKMessageVC.h"

#include <QLabel>
#include <QPropertyAnimation>

#include "Colors.h"
#include "ContentSupport.h"
#include "EventHook.h"
#include "FlatButton.h"
#include "ImageAssets.h"
#include "LayerView.h"
#include "LayoutPin.h"
#include "WebVC.h"

using namespace content;

ZKMessageVC::ZKMessageVC(QObject *parent) : BaseVC(parent), m_web(new ZKWebVC(apiURL("mac/Index/Index"), this))
{
    installTexts();
    m_myButton = new FlatButton;
    m_systemButton = new FlatButton;
}

QWidget *ZKMessageVC::loadView()
{
    auto *v = new QWidget;
    v->resize(540, 410);
    return v;
}

void ZKMessageVC::viewDidLoad()
{
    BaseVC::viewDidLoad();
    myWidth = 540;
    myHeight = 410;
    view()->setAttribute(Qt::WA_StyledBackground, true);
    view()->setObjectName(QStringLiteral("messagePage"));
    view()->setStyleSheet(QStringLiteral("#messagePage { background: transparent; }"));
    setupUI();
    EventHook::install(view(), QEvent::Show, this, [this] { slideIn(); });
}

void ZKMessageVC::setupUI()
{
    QWidget *page = view();
    auto *dim = new LayerView(page);
    dim->setLayerBackgroundColor(overlayBackgroundColor());
    LayoutPin::fill(dim);
    m_backView = flatButton(page, QString(), Qt::transparent, 8);
    m_backView->setObjectName(QStringLiteral("messageOverlay"));
    m_backView->setGeometry(0, 0, 540, 410);
    connect(m_backView, &QPushButton::clicked, this, &ZKMessageVC::onClickClose);
    // The panel: a button without action, so clicks on it close nothing.
    auto *panel = flatButton(m_backView, QString(), Qt::transparent, 8, Qt::AlignHCenter, hex("#363A65"));
    panel->setObjectName(QStringLiteral("messagePanel"));
    panel->setGeometry(126, 0, 414, 410);
    m_panel = panel;
    auto *container = new QWidget(panel);
    LayoutPin::fill(container);
    m_web->setIsHideNavBar(true);
    m_web->action = [](const QString &) {};
    m_web->push(container);
    auto *sideTab = new LayerView(m_backView);
    sideTab->setLayerBackgroundColor(hex("#363A65"));
    sideTab->setGeometry(126 - 35, (410 - 90) / 2, 35, 90);
    sideTab->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto *arrows = new QLabel(sideTab);
    arrows->setScaledContents(true);
    arrows->setPixmap(ImageAssets::named(QStringLiteral("zkRightDouble")));
    arrows->setGeometry(8, 34, 19, 21);
    m_myButton->setParent(page);
    m_myButton->hide();
    m_systemButton->setParent(page);
    m_systemButton->hide();
    m_myButton->applyFlatStyle();
    m_systemButton->applyFlatStyle();
    refreshTabs();
}

void ZKMessageVC::slideIn()
{
    m_backView->setGeometry(kOffset, 0, 540, 410);
    auto *move = new QPropertyAnimation(m_backView, "pos", m_backView);
    move->setDuration(kSlideInMs);
    move->setEndValue(QPoint(0, 0));
    connect(move, &QAbstractAnimation::finished, m_backView, [this] { m_backView->setGeometry(0, 0, 540, 410); });
    move->start(QAbstractAnimation::DeleteWhenStopped);
}

void ZKMessageVC::closeAnimated()
{
    auto *move = new QPropertyAnimation(m_backView, "pos", m_backView);
    move->setDuration(kSlideOutMs);
    move->setEndValue(QPoint(kOffset, 0));
    connect(move, &QAbstractAnimation::finished, this, [this] { dismiss(false); });
    move->start(QAbstractAnimation::DeleteWhenStopped);
}

void ZKMessageVC::refreshTabs()
{
    m_myButton->setLayerBackgroundColor(Qt::transparent);
    m_systemButton->setLayerBackgroundColor(Qt::transparent);
    (isSelectMy ? m_myButton : m_systemButton)->setLayerBackgroundColor(actionBlueColor());
}

void ZKMessageVC::onClickMy()
{
    isSelectMy = true;
    refreshTabs();
}

void ZKMessageVC::onClickSystem()
{
    isSelectMy = false;
    refreshTabs();
}

void ZKMessageVC::onClickClose()
{
    closeAnimated();
}
