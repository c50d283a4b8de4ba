#include "ForgetPasswordVC.h"

#include "AccountCodeSend.h"
#include "AccountWidgets.h"
#include "AppFont.h"
#include "ChangeSecureTextField.h"
#include "ChangeTextField.h"
#include "Colors.h"
#include "CountDownButton.h"
#include "DarkStage.h"
#include "FlatButton.h"
#include "HUD.h"
#include "ImageAssets.h"
#include "LayerView.h"
#include "LayoutPin.h"
#include "LoginManager.h"
#include "Localized.h"
#include "TFDelegate.h"

#include <QPointer>

namespace {
// The translation context of the texts written in this file.
constexpr const char *kTexts = "ForgetPasswordVC";
} // namespace

namespace {

// The fields of the design reach past the page; they keep their order and
// sizes, moved left to fit.
constexpr qreal kFieldX = 252;
constexpr qreal kFieldWidth = 268;

void styleDarkField(QLineEdit *field, const QString &placeholder, const QColor &textColor)
{
    AccountWidgets::styleField(field, textColor, placeholder);
}

} // namespace

ForgetPasswordVC::ForgetPasswordVC(QObject *parent) : BaseVC(parent) {}

ForgetPasswordVC::~ForgetPasswordVC() = default;

QWidget *ForgetPasswordVC::loadView()
{
    auto *v = new LayerView;
    v->resize(int(DarkStage::kWidth), int(DarkStage::kHeight));
    return v;
}

void ForgetPasswordVC::viewDidLoad()
{
    BaseVC::viewDidLoad();
    myWidth = DarkStage::kWidth;
    myHeight = DarkStage::kHeight;
    view()->setObjectName(QStringLiteral("ForgetPasswordVC"));
    setupUI();
}

void ForgetPasswordVC::setupUI()
{
    QWidget *root = view();
    DarkStage::build(root);
    DarkStage::title(root, Localized::text(kTexts, "忘记密码"), QStringLiteral("#B4BBC7"), 20, true,
                     QRectF(kFieldX, 356, kFieldWidth, 30));

    m_backButton = new FlatButton(root);
    m_backButton->applyFlatStyle();
    m_backButton->setLayerBackgroundColor(Qt::transparent);
    m_backButton->setText(QString());
    m_backButton->setFocusPolicy(Qt::NoFocus);
    m_backButton->setCursor(Qt::PointingHandCursor);
    LayoutPin::appKitFrame(m_backButton, QRectF(238, 372, 70, 30));
    auto *backLabel = DarkStage::title(m_backButton, Localized::string("返回"), QStringLiteral("#798085"), 13, false,
                                       QRectF(22, 0, 48, 30));
    backLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto *backIcon = AccountWidgets::imageView(m_backButton, QRectF(0, 4, 22, 22), QStringLiteral("jsBack"));
    Q_UNUSED(backIcon);
    connect(m_backButton, &QPushButton::clicked, this, &ForgetPasswordVC::onClickClose);

    const QColor box = colorFromHexString(QStringLiteral("#222646"), 1);
    AccountWidgets::colorView(root, QRectF(kFieldX, 279, kFieldWidth, 54), box);
    AccountWidgets::colorView(root, QRectF(kFieldX, 207, kFieldWidth, 54), box);
    AccountWidgets::colorView(root, QRectF(kFieldX, 135, kFieldWidth, 54), box);

    m_accountNumTF = new ChangeTextField(root);
    styleDarkField(m_accountNumTF, Localized::text(kTexts, "    请输入手机号码"), lightTextColor());
    LayoutPin::appKitFrame(m_accountNumTF, QRectF(kFieldX, 279, kFieldWidth, 54));
    m_codeTF = new ChangeTextField(root);
    styleDarkField(m_codeTF, Localized::text(kTexts, "    请输入验证码"), Qt::white);
    LayoutPin::appKitFrame(m_codeTF, QRectF(kFieldX, 207, kFieldWidth - 104, 54));
    m_pswTF = new ChangeSecureTextField(root);
    styleDarkField(m_pswTF, Localized::text(kTexts, "    请输入新的的登录密码"), Qt::white);
    LayoutPin::appKitFrame(m_pswTF, QRectF(kFieldX, 135, kFieldWidth, 54));
    for (QLineEdit *field : {static_cast<QLineEdit *>(m_accountNumTF), static_cast<QLineEdit *>(m_codeTF),
                             static_cast<QLineEdit *>(m_pswTF)})
        field->setTextMargins(16, 0, 8, 0);
    QWidget::setTabOrder(m_accountNumTF, m_codeTF);
    QWidget::setTabOrder(m_codeTF, m_pswTF);

    m_codeButton = new CountDownButton(root);
    m_codeButton->applyFlatStyle();
    m_codeButton->setLayerBackgroundColor(Qt::transparent);
    m_codeButton->setFlatTitle(Localized::text(kTexts, "获取验证码"), lightTextColor(), AppFont::system(15));
    m_codeButton->setFocusPolicy(Qt::NoFocus);
    m_codeButton->setCursor(Qt::PointingHandCursor);
    LayoutPin::appKitFrame(m_codeButton, QRectF(kFieldX + kFieldWidth - 104, 224, 100, 20));
    m_codeButton->didFinishedBlock = [](CountDownButton *, int) { return Localized::text(kTexts, "获取验证码"); };
    connect(m_codeButton, &QPushButton::clicked, this, &ForgetPasswordVC::onClickCode);

    m_confirmButton = new FlatButton(root);
    m_confirmButton->applyFlatStyle();
    m_confirmButton->setLayerBackgroundColor(actionBlueColor());
    m_confirmButton->setFlatTitle(Localized::text(kTexts, "确定并登录"), Qt::white, AppFont::system(16));
    m_confirmButton->setCursor(Qt::PointingHandCursor);
    LayoutPin::appKitFrame(m_confirmButton, QRectF(kFieldX, 60, kFieldWidth, 46));
    connect(m_confirmButton, &QPushButton::clicked, this, &ForgetPasswordVC::onClickLogin);

    m_newLineDelegate = new TFDelegate(this);
    m_newLineDelegate->attach(m_pswTF);
    const QPointer<ForgetPasswordVC> self(this);
    m_newLineDelegate->newLineAction = [self] {
        if (self)
            self->onClickLogin();
    };
}

void ForgetPasswordVC::onClickClose()
{
    dismiss(false);
}

void ForgetPasswordVC::onClickCode()
{
    sendAccountCode(this, m_codeButton, m_sendingCode, m_accountNumTF->text());
}

void ForgetPasswordVC::onClickLogin()
{
    if (m_requesting)
        return;
    // The fields go as typed, empty ones too: the service answers for them.
    m_requesting = true;
    m_confirmButton->setEnabled(false);
    const QPointer<ForgetPasswordVC> self(this);
    // The code goes as typed (its digits), so a code with a leading zero stays whole.
    LoginManager::shared().resetPassword(
        m_accountNumTF->text(), m_pswTF->text(), m_codeTF->text().trimmed(),
        [self] {
            HUD::post(Localized::text(kTexts, "重置密码成功,请重新登录"), HUD::UIStyle::text(), true, 1.5);
            if (self)
                self->dismiss(false);
            LoginManager::shared().logout();
        },
        [self](const QString &message) {
            if (self && self->isPresented())
                HUD::post(Localized::text(kTexts, message), HUD::UIStyle::text(), false, 1.5, self->view());
        },
        [self] {
            // Whatever came back (a list changes nothing), the page takes the next click.
            if (!self)
                return;
            self->m_requesting = false;
            self->m_confirmButton->setEnabled(true);
        });
}
