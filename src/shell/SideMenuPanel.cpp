#include "SideMenuPanel.h"

#include "AboutVC.h"
#include "AppFont.h"
#include "Colors.h"
#include "FlatButton.h"
#include "HUD.h"
#include "InterfaceTranslator.h"
#include "LayerView.h"
#include "LayoutPin.h"
#include "Localized.h"
#include "LogManager.h"
#include "MainVC.h"
#include "MenuView.h"
#include "RemoteConfigManager.h"
#include "UrlOpener.h"
#include "ZKAboutVC.h"
#include "ZKSetting.h"

namespace {

QString t(const char *key)
{
    return Localized::string(key);
}

FlatButton *footerLink(QWidget *parent, const char *name)
{
    auto *b = new FlatButton(parent);
    b->setObjectName(QString::fromLatin1(name));
    b->applyFlatStyle();
    b->setLayerBackgroundColor(Qt::transparent);
    b->setFocusPolicy(Qt::NoFocus);
    b->setCursor(Qt::PointingHandCursor);
    b->setFlatTitle(QString(), colorFromHexString(QStringLiteral("#606970"), 1.0), AppFont::system(12),
                    Qt::AlignLeft);
    return b;
}

} // namespace

SideMenuPanel::SideMenuPanel(QObject *parent) : WindowPage(parent) {}

SideMenuPanel::~SideMenuPanel() = default;

void SideMenuPanel::setupUI()
{
    QWidget *root = view();
    if (auto *layer = qobject_cast<LayerView *>(root))
        layer->setLayerBackgroundColor(Qt::transparent);

    // Right of the menu: a dimmed area whose click closes the menu.
    m_outside = new FlatButton(root);
    m_outside->setObjectName(QStringLiteral("sideMenuOutside"));
    m_outside->applyFlatStyle();
    m_outside->setText(QString());
    m_outside->setLayerBackgroundColor(overlayBackgroundColor());
    m_outside->setFocusPolicy(Qt::NoFocus);
    LayoutPin::appKitFrame(m_outside, QRectF(kMenuWidth, 0, mainWidth - kMenuWidth, mainHeight));
    connect(m_outside, &QPushButton::clicked, this, &BaseVC::onClickCloseWithoutAnima);

    m_menu = new MenuView(root);
    LayoutPin::appKitFrame(m_menu, QRectF(0, 0, kMenuWidth, mainHeight));
    m_menu->itemDidClickBlock = [this](MenuType type) { rowChosen(type); };
    m_menu->setBottomInset(kFooterHeight);

    m_cacheLink = footerLink(m_menu, "sideMenuCache");
    LayoutPin::appKitFrame(m_cacheLink, QRectF(24, 38, kMenuWidth - 30, 20));
    connect(m_cacheLink, &QPushButton::clicked, this, [this] { openPage(new ZKSetting); });
    m_aboutLink = footerLink(m_menu, "sideMenuAbout");
    LayoutPin::appKitFrame(m_aboutLink, QRectF(24, 12, kMenuWidth - 30, 20));
    connect(m_aboutLink, &QPushButton::clicked, this, [this] { openPage(new ZKAboutVC); });
}

void SideMenuPanel::retranslate()
{
    m_cacheLink->setText(t("cache settings"));
    m_aboutLink->setText(t("about version"));
}

void SideMenuPanel::openPage(BaseVC *page)
{
    dismiss(false);
    page->show(false, true);
}

void SideMenuPanel::rowChosen(MenuType type)
{
    switch (type) {
    case MenuType::VPN:
        dismiss(false);
        return;
    case MenuType::BUY:
        dismiss(false);
        UrlOpener::openOrTell(RemoteConfigManager::shared().model().buysite);
        return;
    case MenuType::ABOUT:
        openPage(new AboutVC);
        return;
    default:
        logInfo({QStringLiteral("this page of the side menu is not part of this build yet")});
        dismiss(false);
        return;
    }
}
