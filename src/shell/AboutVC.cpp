#include "AboutVC.h"

#include "AppFont.h"
#include "AppInfo.h"
#include "Colors.h"
#include "EventHook.h"
#include "FlatButton.h"
#include "HUD.h"
#include "ImageAssets.h"
#include "InterfaceTranslator.h"
#include "Localized.h"
#include "QRCode.h"
#include "ServiceHosts.h"
#include "UrlOpener.h"

#include <QFontMetrics>
#include <QLabel>

#include <cmath>

namespace {

QString t(const char *key)
{
    return Localized::string(key);
}

QFont pageFont()
{
    return AppFont::named(QStringLiteral("PingFangSC-Regular"), 12);
}

QLabel *qrView(QWidget *parent, const QString &address, const char *name)
{
    auto *view = new QLabel(parent);
    view->setObjectName(QString::fromLatin1(name));
    view->setAlignment(Qt::AlignCenter);
    view->setScaledContents(false);
    const QImage code = QRCode::makeImage(address);
    if (code.isNull()) {
        // Said so, never a blank code.
        view->setTextFormat(Qt::PlainText);
        view->setWordWrap(true);
        view->setFont(AppFont::system(10));
        view->setText(Localized::string("qr too long"));
    } else {
        view->setPixmap(QPixmap::fromImage(code).scaled(80, 80, Qt::IgnoreAspectRatio, Qt::FastTransformation));
    }
    return view;
}

FlatButton *caption(QWidget *parent, const char *name)
{
    auto *b = new FlatButton(parent);
    b->setObjectName(QString::fromLatin1(name));
    b->applyFlatStyle();
    b->setLayerBackgroundColor(Qt::transparent);
    b->setFocusPolicy(Qt::NoFocus);
    b->setFlatTitle(QString(), AboutVC::textColor(), pageFont(), Qt::AlignHCenter);
    return b;
}

} // namespace

AboutVC::AboutVC(QObject *parent) : BaseVC(parent) {}

AboutVC::~AboutVC() = default;

QString AboutVC::siteAddress()
{
    return serviceWebSite();
}

QString AboutVC::iosDownloadAddress()
{
    return serviceWebSite() + QStringLiteral("/download/ios");
}

QString AboutVC::androidDownloadAddress()
{
    return serviceWebSite() + QStringLiteral("/download/android");
}

QColor AboutVC::textColor()
{
    return colorFromHexString(QStringLiteral("#333333"), 1.0);
}

void AboutVC::viewDidLoad()
{
    BaseVC::viewDidLoad();
    setupUI();
    retranslate();
    EventHook::install(view(), QEvent::LanguageChange, this, [this] { retranslate(); });
    EventHook::install(view(), QEvent::Resize, this, [this] { layout(); });
}

void AboutVC::setupUI()
{
    QWidget *root = view();
    m_logo = new QLabel(root);
    m_logo->setObjectName(QStringLiteral("aboutLogo"));
    m_logo->setPixmap(ImageAssets::named(QStringLiteral("logo")));
    m_logo->setScaledContents(true);

    m_version = caption(root, "aboutVersion");
    m_version->flatCell()->titleAlignment = Qt::AlignLeft;

    m_link = new QLabel(root);
    m_link->setObjectName(QStringLiteral("aboutWebsite"));
    m_link->setTextFormat(Qt::RichText);
    m_link->setFont(pageFont());
    m_link->setTextInteractionFlags(Qt::LinksAccessibleByMouse);
    m_link->setOpenExternalLinks(false);
    connect(m_link, &QLabel::linkActivated, this, [this](const QString &) { websiteItemDidClick(); });

    m_iosCode = qrView(root, iosDownloadAddress(), "qr_ios");
    m_androidCode = qrView(root, androidDownloadAddress(), "qr_android");
    m_iosCaption = caption(root, "iosCaption");
    m_androidCaption = caption(root, "androidCaption");

    m_close = new FlatButton(root);
    m_close->setObjectName(QStringLiteral("aboutClose"));
    m_close->applyFlatStyle();
    m_close->setLayerBackgroundColor(Qt::transparent);
    m_close->setImage(ImageAssets::named(QStringLiteral("close")));
    m_close->setFocusPolicy(Qt::NoFocus);
    m_close->setGeometry(16, 16, 16, 16);
    connect(m_close, &QPushButton::clicked, this, &BaseVC::onClickCloseWithoutAnima);
}

void AboutVC::retranslate()
{
    m_version->setText(t("Version") + QStringLiteral("：V") + AppInfo::shortVersion());
    const QString prefix = t("Official") + QStringLiteral("：");
    const QString address = siteAddress();
    // A long address may break after its separators (where the page is too
    // narrow for it on one line).
    QString shown = address.toHtmlEscaped();
    for (const QString &separator : {QStringLiteral("/"), QStringLiteral("?"), QStringLiteral("&amp;")})
        shown.replace(separator, separator + QChar(0x200B));
    // Only the address is the link.
    m_link->setText(QStringLiteral("<span style=\"color:#333333\">%1</span><a href=\"%2\" "
                                   "style=\"color:#1473E6\">%3</a>")
                        .arg(prefix.toHtmlEscaped(), address.toHtmlEscaped(), shown));
    m_iosCaption->setText(t("ios_download"));
    m_androidCaption->setText(t("android_download"));
    layout();
}

void AboutVC::layout()
{
    QWidget *root = view();
    const qreal cx = root->width() / 2.0;
    const qreal cy = root->height() / 2.0;
    const QFontMetrics metrics(pageFont());
    const QString plain = t("Official") + QStringLiteral("：") + siteAddress();
    // As wide as its text plus 5, centred; never wider than the page leaves
    // (16 on each side): a longer text wraps and grows upwards, instead of
    // running off the page's left and right edges.
    const int room = qMax(40, root->width() - 32);
    const int linkWidth = qMin(room, int(std::ceil(metrics.horizontalAdvance(plain))) + 5);
    m_link->setWordWrap(linkWidth == room);
    const int linkHeight =
        m_link->wordWrap() ? qMax(metrics.height() + 2, m_link->heightForWidth(linkWidth)) : metrics.height() + 2;
    // Upwards from the centre line: 50 free, the link, 10, the version line, 26, the logo.
    const int linkTop = int(cy - 50 - linkHeight);
    m_link->setGeometry(int(cx - linkWidth / 2.0), linkTop, linkWidth, linkHeight);
    const int versionTop = linkTop - 10 - 18;
    m_version->setGeometry(m_link->x(), versionTop, linkWidth, 18);
    m_logo->setGeometry(int(cx - 25), versionTop - 26 - 50, 50, 50);
    // Downwards: the captions 37 below the centre, the codes 9 below them.
    const int captionTop = int(cy + 37);
    const int captionHeight = metrics.height() + 2;
    const int codeTop = captionTop + captionHeight + 9;
    m_iosCode->setGeometry(int(cx - 26 - 80), codeTop, 80, 80);
    m_androidCode->setGeometry(int(cx + 26), codeTop, 80, 80);
    // Captions as wide as their code, or wider when the text needs it.
    auto place = [&](FlatButton *b, const QLabel *code) {
        const int w = qMax(80, int(std::ceil(metrics.horizontalAdvance(b->text()))) + 4);
        b->setGeometry(code->geometry().center().x() - w / 2 + 1, captionTop, w, captionHeight);
    };
    place(m_iosCaption, m_iosCode);
    place(m_androidCaption, m_androidCode);
}

void AboutVC::websiteItemDidClick()
{
    UrlOpener::openOrTell(siteAddress());
}
