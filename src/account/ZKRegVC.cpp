#include "ZKRegVC.h"

#include "AccountWidgets.h"
#include "ChangeSecureTextField.h"
#include "ChangeTextField.h"
#include "Colors.h"
#include "CodeLoginVC.h"
#include "CountDownButton.h"
#include "DarkStage.h"
#include "FlatButton.h"
#include "HUD.h"
#include "LayerView.h"
#include "LayoutPin.h"
#include "LoginManager.h"
#include "Localized.h"
#include "QRCode.h"
#include "RemoteConfigManager.h"

#include <QLabel>
#include <QPointer>

namespace {
// The translation context of the texts written in this file.
constexpr const char *kTexts = "ZKRegVC";
} // namespace

ZKRegVC::ZKRegVC(QObject *parent)
    : BaseVC(parent), m_accountNumTF(new ChangeTextField), m_pswTF(new ChangeSecureTextField),
      m_codeTF(new ChangeTextField), m_codeButton(new CountDownButton)
{
}

ZKRegVC::~ZKRegVC()
{
    // The four input controls are never placed on the page: they are its own.
    for (QWidget *w : {static_cast<QWidget *>(m_accountNumTF), static_cast<QWidget *>(m_pswTF),
                       static_cast<QWidget *>(m_codeTF), static_cast<QWidget *>(m_codeButton)})
        if (w && !w->parent())
            delete w;
}

QWidget *ZKRegVC::loadView()
{
    auto *v = new LayerView;
    v->resize(int(DarkStage::kWidth), int(DarkStage::kHeight));
    return v;
}

void ZKRegVC::viewDidLoad()
{
    BaseVC::viewDidLoad();
    myWidth = DarkStage::kWidth;
    myHeight = DarkStage::kHeight;
    view()->setObjectName(QStringLiteral("ZKRegVC"));
    setupUI();
}

void ZKRegVC::setupUI()
{
    QWidget *root = view();
    DarkStage::build(root);
    // The right panel, dark over the map; the box is centred in it and sized
    // to fit it.
    const qreal panelWidth = DarkStage::kWidth - DarkStage::kPanelWidth;
    auto *rightPanel = new LayerView(root);
    rightPanel->setObjectName(QStringLiteral("rightPanel"));
    rightPanel->setLayerBackgroundColor(colorFromHexString(QStringLiteral("#1A1C36"), 1));
    LayoutPin::appKitFrame(rightPanel, QRectF(DarkStage::kPanelWidth, 0, panelWidth, DarkStage::kHeight));
    const QSizeF boxSize(panelWidth - 16, 227);
    auto *box = new LayerView(root);
    box->setLayerBackgroundColor(Qt::white);
    LayoutPin::appKitFrame(box, QRectF(DarkStage::kPanelWidth + (panelWidth - boxSize.width()) / 2,
                                       (DarkStage::kHeight - boxSize.height()) / 2, boxSize.width(),
                                       boxSize.height()));
    // Before the configuration arrives the address is empty: the codes then
    // hold the empty text.
    const QImage code = QRCode::makeImage(RemoteConfigManager::shared().model().official_website);
    const qreal side = 132;
    const qreal gap = (boxSize.width() - 2 * side) / 3;
    auto makeCode = [&](qreal x, const char *caption) {
        auto *view = new QLabel(box);
        view->setPixmap(QPixmap::fromImage(code));
        view->setScaledContents(true);
        LayoutPin::appKitFrame(view, QRectF(x, 44, side, side));
        DarkStage::title(box, Localized::text(kTexts, caption), QStringLiteral("#000000"), 12, false,
                         QRectF(x - 10, 18, side + 20, 20));
        return view;
    };
    m_firstCode = makeCode(gap, "Android版扫码下载");
    m_secondCode = makeCode(2 * gap + side, "iOS版扫码下载");
    m_closeButton = AccountWidgets::imageButton(box, QRectF(boxSize.width() - 24, 203, 14, 14),
                                                QStringLiteral("zkClose"));
    connect(m_closeButton, &QPushButton::clicked, this, &ZKRegVC::onClickClose);
}

void ZKRegVC::onClickClose()
{
    dismiss(false);
}

void ZKRegVC::onClickCode()
{
    const QPointer<ZKRegVC> self(this);
    LoginManager::shared().sendCode(
        m_accountNumTF->text(), QString(),
        [self] {
            HUD::post(Localized::text(kTexts, "发送成功"), HUD::UIStyle::text(), true, 1.5);
            if (self)
                self->m_codeButton->startCountDown(60);
        },
        [self](const QString &message) {
            if (self && self->isPresented())
                HUD::post(Localized::text(kTexts, message), HUD::UIStyle::text(), false, 1.5, self->view());
        });
}

void ZKRegVC::onClickLogin()
{
    // The code goes as typed (digits), so a code with a leading zero stays whole;
    // a password is never sent empty.
    if (m_requesting || m_pswTF->text().isEmpty())
        return;
    m_requesting = true;
    const QPointer<ZKRegVC> self(this);
    LoginManager::shared().resetPassword(
        m_accountNumTF->text(), m_pswTF->text(), m_codeTF->text().trimmed(),
        [self] {
            HUD::post(Localized::text(kTexts, "重置密码成功"), HUD::UIStyle::text(), true, 1.5);
            if (!self)
                return;
            self->dismiss(false);
            (new CodeLoginVC)->show(false, true);
        },
        [self](const QString &message) {
            if (self && self->isPresented())
                HUD::post(Localized::text(kTexts, message), HUD::UIStyle::text(), false, 1.5, self->view());
        },
        [self] {
            // Whatever came back (a list changes nothing), the page takes the next click.
            if (self)
                self->m_requesting = false;
        });
}
