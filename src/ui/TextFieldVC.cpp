/*
 * Builds and runs the terms sheet. present() sizes it to the main view; viewDidLoad then creates
 * the widgets, fills in the texts and hooks language changes. Whether loadTerms gave a text is
 * kept in m_hasTerms, which decides the look of the Accept button, whether the notice replaces the
 * terms, and whether onClickAccept does anything. Accepting is recorded through ServiceManager
 * before the sheet is dismissed.
 */
#include "TextFieldVC.h"

#include "AppFont.h"
#include "Colors.h"
#include "DeploymentSettings.h"
#include "EventHook.h"
#include "FlatButton.h"
#include "LayerView.h"
#include "LayoutPin.h"
#include "Localized.h"
#include "PresentationHost.h"
#include "ServiceManager.h"

#include <QEvent>
#include <QFile>
#include <QTextEdit>

namespace {

// Upper limit of what loadTerms reads; a longer file shows only its first 1 MiB.
constexpr qint64 kMaxTermsBytes = 1024 * 1024;

FlatButton *sheetButton(QWidget *parent, const char *name)
{
    auto *b = new FlatButton(parent);
    b->setObjectName(QString::fromLatin1(name));
    b->applyFlatStyle();
    b->setLayerBackgroundColor(Qt::white);
    b->setLayerBorder(themeColor(), 1);
    b->setCornerRadius(10);
    b->setFlatTitle(QString(), themeColor(), AppFont::system(12), Qt::AlignHCenter);
    return b;
}

} // namespace

TextFieldVC::TextFieldVC(QObject *parent) : BaseVC(parent) {}

TextFieldVC::~TextFieldVC() = default;

// Width and height are limited separately, without keeping the proportions: a 600 x 450 sheet in a
// 500 x 700 host becomes 500 x 450.
QSizeF TextFieldVC::fittedSize(const QSizeF &hostSize)
{
    return QSizeF(qMin(sheetWidth, hostSize.width()), qMin(sheetHeight, hostSize.height()));
}

void TextFieldVC::present()
{
    QWidget *host = PresentationHost::mainView();
    const QSizeF size = host ? fittedSize(QSizeF(host->size())) : QSizeF(sheetWidth, sheetHeight);
    show(true, true, size);
}

QString TextFieldVC::loadTerms()
{
    DeploymentSettings::shared().ensureLoaded();
    const QString path = DeploymentSettings::shared().string(SettingKey::TermsFile);
    if (path.isEmpty())
        return QString();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return QString();
    const QByteArray bytes = file.read(kMaxTermsBytes);
    const QString text = QString::fromUtf8(bytes);
    // A file of nothing but white space counts as no terms. The null string matters, because
    // setupUI tests isNull(); other text is returned untrimmed.
    return text.trimmed().isEmpty() ? QString() : text;
}

void TextFieldVC::viewDidLoad()
{
    BaseVC::viewDidLoad();
    // Must come before retranslate(), which uses the widgets and m_hasTerms without checking that
    // they are set.
    setupUI();
    retranslate();
    EventHook::install(view(), QEvent::LanguageChange, this, [this] { retranslate(); });
}

void TextFieldVC::setupUI()
{
    QWidget *root = view();
    m_textView = new QTextEdit(root);
    m_textView->setObjectName(QStringLiteral("termsText"));
    m_textView->setReadOnly(true);
    m_textView->setAcceptRichText(false);
    m_textView->setFrameShape(QFrame::NoFrame);
    m_textView->setLineWrapMode(QTextEdit::WidgetWidth);
    m_textView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_textView->setFont(AppFont::named(QStringLiteral("PingFangSC-Regular"), 14));
    QPalette p = m_textView->palette();
    p.setColor(QPalette::Base, Qt::white);
    p.setColor(QPalette::Text, Qt::black);
    m_textView->setPalette(p);
    LayoutPin::fill(m_textView, QMarginsF(0, 20, 0, 30));

    const QString terms = loadTerms();
    m_hasTerms = !terms.isNull();
    if (m_hasTerms)
        m_textView->setPlainText(terms);

    m_acceptButton = sheetButton(root, "acceptButton");
    m_acceptButton->setEnabled(m_hasTerms);
    if (!m_hasTerms) {
        // Drawn greyed out: nothing to accept.
        const QColor grey = colorFromHexString(QStringLiteral("#B0B4BA"), 1.0);
        m_acceptButton->setLayerBorder(grey, 1);
        m_acceptButton->setTitleColor(grey);
    }
    LayoutPin::appKitFrame(m_acceptButton, QRectF(0, 5, 75, 20));
    connect(m_acceptButton, &QPushButton::clicked, this, &TextFieldVC::onClickAccept);

    m_laterButton = sheetButton(root, "laterButton");
    LayoutPin::appKitFrame(m_laterButton, QRectF(0, 5, 75, 20));
    connect(m_laterButton, &QPushButton::clicked, this, &TextFieldVC::onClickLater);

    // The buttons keep their distance from the right edge whatever the sheet's width.
    auto place = [this, root] {
        // Positions count back from the right edge. At a width of 600, Accept starts at 600 - 10 -
        // 75 = 515 and Later at 515 - 15 - 75 = 425, which leaves a gap of 15 between them.
        const qreal w = root->width();
        LayoutPin::appKitFrame(m_acceptButton, QRectF(w - 10 - 75, 5, 75, 20));
        LayoutPin::appKitFrame(m_laterButton, QRectF(w - 10 - 75 - 15 - 75, 5, 75, 20));
    };
    EventHook::install(root, QEvent::Resize, this, place);
    // Sets the positions for the present width; the hook serves later resizes.
    place();
}

void TextFieldVC::retranslate()
{
    m_acceptButton->setText(Localized::string("Accept"));
    m_laterButton->setText(Localized::string("Later"));
    // The terms come from a file and are not translated, so only the notice is set again when the
    // language changes.
    if (!m_hasTerms)
        m_textView->setPlainText(Localized::string("terms unavailable"));
}

void TextFieldVC::onClickAccept()
{
    // This slot is public and can be called without the button, so disabling the button is not
    // enough to keep an acceptance from being recorded.
    if (!m_hasTerms)
        return;
    ServiceManager::shared().markAccepted();
    dismiss(false);
}

void TextFieldVC::onClickLater()
{
    dismiss(false);
}
