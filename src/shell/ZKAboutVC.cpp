/*
 * Builds a dark about panel with logo, brand, version and three link rows, and hands the address
 * of a clicked row to UrlOpener. A row consists of labels that ignore the mouse and a transparent
 * click area laid over them, whose click leads to a slot. Frames are measured from the bottom
 * left, so a larger y stands higher. The labels are created empty, and retranslate() fills them,
 * which is why it may run only after setupUI().
 */
#include "ZKAboutVC.h"

#include "AppFont.h"
#include "AppInfo.h"
#include "BrandManager.h"
#include "Colors.h"
#include "FlatButton.h"
#include "HUD.h"
#include "ImageAssets.h"
#include "InterfaceTranslator.h"
#include "LayerView.h"
#include "LayoutPin.h"
#include "Localized.h"
#include "MainVC.h"
#include "RemoteConfigManager.h"
#include "ServiceHosts.h"
#include "UrlOpener.h"

#include <QLabel>

namespace {

QString t(const char *key)
{
    return Localized::string(key);
}

const QColor &rowColor()
{
    static const QColor c = colorFromHexString(QStringLiteral("#C1C5C8"), 1.0);
    return c;
}

// Uses a flat button as a plain label: it takes neither focus nor mouse events. The title starts
// empty and only fixes colour, font and alignment for the text set later.
FlatButton *textButton(QWidget *parent, const char *name, const QColor &color, qreal size, Qt::Alignment alignment)
{
    auto *b = new FlatButton(parent);
    b->setObjectName(QString::fromLatin1(name));
    b->applyFlatStyle();
    b->setLayerBackgroundColor(Qt::transparent);
    b->setFocusPolicy(Qt::NoFocus);
    b->setAttribute(Qt::WA_TransparentForMouseEvents);
    b->setFlatTitle(QString(), color, AppFont::named(QStringLiteral("PingFangSC-Regular"), size), alignment);
    return b;
}

// The counterpart of textButton(): it has no text and no fill, so the row beneath stays visible,
// but it receives the clicks and shows the hand cursor.
FlatButton *clickArea(QWidget *parent, const char *name)
{
    auto *b = new FlatButton(parent);
    b->setObjectName(QString::fromLatin1(name));
    b->applyFlatStyle();
    b->setText(QString());
    b->setLayerBackgroundColor(Qt::transparent);
    b->setFocusPolicy(Qt::NoFocus);
    b->setCursor(Qt::PointingHandCursor);
    return b;
}

// Only the host of the service site is used, so a scheme, port or path in it does not reach the
// agreement and privacy addresses. A site without a host, such as an empty one, gives the fixed
// host instead.
QString webHost()
{
    const QUrl site(serviceWebSite());
    return site.host().isEmpty() ? QStringLiteral("www.velto.example") : site.host();
}

} // namespace

ZKAboutVC::ZKAboutVC(QObject *parent) : WindowPage(parent) {}

ZKAboutVC::~ZKAboutVC() = default;

QString ZKAboutVC::brandName()
{
    return brandDisplayName(BrandManager::shared().brand);
}

QString ZKAboutVC::agreementAddress()
{
    return QStringLiteral("https://") + webHost() + QStringLiteral("/service.html");
}

QString ZKAboutVC::privacyAddress()
{
    return QStringLiteral("https://") + webHost() + QStringLiteral("/policy.html");
}

void ZKAboutVC::setupUI()
{
    QWidget *root = view();
    if (auto *layer = qobject_cast<LayerView *>(root))
        layer->setLayerBackgroundColor(overlayBackgroundColor());

    // The panel fills the window right of x 106; its content is centred in it.
    const qreal panelWidth = mainWidth - kPanelX;
    m_backView = new LayerView(root);
    m_backView->setObjectName(QStringLiteral("zkAboutPanel"));
    m_backView->setLayerBackgroundColor(colorFromHexString(QStringLiteral("#1D1E3E"), 1.0));
    LayoutPin::appKitFrame(m_backView, QRectF(kPanelX, 0, panelWidth, mainHeight));

    m_backButton = addBackButton();
    LayoutPin::appKitFrame(m_backButton, QRectF(111, mainHeight - 38, 60, 30));
    // The button's frame, x 111 to 171, overlaps the panel that begins at x 106; raising keeps it
    // above its siblings.
    m_backButton->raise();

    auto *logo = new QLabel(m_backView);
    logo->setObjectName(QStringLiteral("zkLogoMax"));
    logo->setPixmap(ImageAssets::named(QStringLiteral("zkLogoMax")));
    logo->setScaledContents(true);
    // With a window 540 wide the panel is 434 wide, so the logo starts at (434 - 70) / 2 = 182.
    LayoutPin::appKitFrame(logo, QRectF((panelWidth - 70) / 2, 307, 70, 70));

    m_brand = textButton(m_backView, "zkBrand", rowColor(), 16, Qt::AlignHCenter);
    LayoutPin::appKitFrame(m_brand, QRectF(0, 274, panelWidth, 24));
    m_version = textButton(m_backView, "zkVersion", colorFromHexString(QStringLiteral("#606970"), 1.0), 12,
                           Qt::AlignHCenter);
    LayoutPin::appKitFrame(m_version, QRectF(0, 246, panelWidth, 20));

    const qreal boxWidth = panelWidth - 2 * 20;
    m_box = new LayerView(m_backView);
    m_box->setObjectName(QStringLiteral("zkAboutBox"));
    m_box->setLayerBackgroundColor(themeColor());
    LayoutPin::appKitFrame(m_box, QRectF(20, 44, boxWidth, 171));

    // For a 434 wide panel the box is 394 wide and the arrow starts at 359, leaving 28 at the
    // right, the same inset as the titles have at the left.
    const qreal arrowX = boxWidth - 28 - 7;
    struct Row
    {
        // Points at the member itself, so the loop can store the button it creates there.
        FlatButton **title;
        const char *name;
        // Measured from the foot of the box. Each value must lie in the band of its click area:
        // 133 in 114 to 171, 77 in 57 to 114, 18 in 0 to 57.
        qreal bottom;
    };
    const Row rows[] = {{&m_siteTitle, "zkSiteTitle", 133}, {&m_agreementTitle, "zkAgreementTitle", 77},
                        {&m_privacyTitle, "zkPrivacyTitle", 18}};
    for (const Row &row : rows) {
        *row.title = textButton(m_box, row.name, rowColor(), 13, Qt::AlignLeft);
        LayoutPin::appKitFrame(*row.title, QRectF(28, row.bottom, 140, 20));
        auto *arrow = new QLabel(m_box);
        arrow->setPixmap(ImageAssets::named(QStringLiteral("zkRightArrow")));
        arrow->setScaledContents(true);
        arrow->setAttribute(Qt::WA_TransparentForMouseEvents);
        // Raising the arrow by 6 centres its 7 pixels on the title's 20, as (20 - 7) / 2 is 6.5.
        LayoutPin::appKitFrame(arrow, QRectF(arrowX, row.bottom + 6, 7, 7));
    }
    // The site's address stands at the right of its row, before the arrow.
    m_siteAddress = textButton(m_box, "zkSiteAddress", rowColor(), 12, Qt::AlignRight);
    // The width ends the address 10 before the arrow: 359 - 10 - 170 = 179, so it spans 170 to
    // 349.
    LayoutPin::appKitFrame(m_siteAddress, QRectF(170, 133, arrowX - 10 - 170, 20));

    // Three bands of 57 over the rows: a click anywhere in one runs its action.
    m_siteArea = clickArea(m_box, "zkSiteArea");
    // The box height of 171 is three times 57, so the bands meet without a gap. They are created
    // after the labels and therefore stack above them; a new row needs a new band and a taller
    // box.
    LayoutPin::appKitFrame(m_siteArea, QRectF(0, 114, boxWidth, 57));
    connect(m_siteArea, &QPushButton::clicked, this, &ZKAboutVC::onClickHomePage);
    m_agreementArea = clickArea(m_box, "zkAgreementArea");
    LayoutPin::appKitFrame(m_agreementArea, QRectF(0, 57, boxWidth, 57));
    connect(m_agreementArea, &QPushButton::clicked, this, &ZKAboutVC::onClickProtocol);
    m_privacyArea = clickArea(m_box, "zkPrivacyArea");
    LayoutPin::appKitFrame(m_privacyArea, QRectF(0, 0, boxWidth, 57));
    connect(m_privacyArea, &QPushButton::clicked, this, &ZKAboutVC::onClickPrivacy);
}

void ZKAboutVC::retranslate()
{
    m_brand->setText(brandName());
    m_version->setText(t("版本信息 v") + AppInfo::shortVersion());
    m_siteTitle->setText(t("官网"));
    // The label takes the address the configuration holds at this moment, at load or at a language
    // change; a reply arriving in between does not update it.
    m_siteAddress->setText(RemoteConfigManager::shared().model().official_website.trimmed());
    m_agreementTitle->setText(t("用户协议"));
    m_privacyTitle->setText(t("隐私政策"));
}

void ZKAboutVC::open(const QString &address)
{
    UrlOpener::openOrTell(address);
}

void ZKAboutVC::onClickHomePage()
{
    // Read again at the moment of the click: the configuration may have arrived since.
    open(RemoteConfigManager::shared().model().official_website);
}

void ZKAboutVC::onClickProtocol()
{
    open(agreementAddress());
}

void ZKAboutVC::onClickPrivacy()
{
    open(privacyAddress());
}

void ZKAboutVC::onClickClose()
{
    dismiss(false);
}
