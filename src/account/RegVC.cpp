/*
 * Lays out a registration form and runs its two requests: one for a code, one that submits
 * account, password and code. viewDidLoad builds the form once the root view exists, and the
 * button clicks lead to the slots. Submitting checks the password locally, locks the form through
 * m_requesting and hands over to LoginManager, whose callbacks report the outcome, close the page
 * on success and unlock it. The callbacks hold the page through a QPointer because it may be gone
 * when the reply arrives.
 */
#include "RegVC.h"

#include "AccountCodeSend.h"
#include "AccountWidgets.h"
#include "AppFont.h"
#include "ChangeSecureTextField.h"
#include "ChangeTextField.h"
#include "CodeLoginVC.h"
#include "Colors.h"
#include "CountDownButton.h"
#include "FlatButton.h"
#include "HUD.h"
#include "LayerView.h"
#include "LayoutPin.h"
#include "LoginManager.h"
#include "Localized.h"

#include <QLabel>
#include <QPointer>
#include <QRegularExpression>

namespace {
// The translation context of the texts written in this file.
constexpr const char *kTexts = "RegVC";
} // namespace

RegVC::RegVC(QObject *parent) : BaseVC(parent) {}

RegVC::~RegVC() = default;

// The whole text has to match, so "abc123" passes while an empty text, "abc 1" and a text of 51
// letters fail.
bool RegVC::isAcceptedPassword(const QString &password)
{
    // Static, so the expression is built on the first call and reused.
    static const QRegularExpression pattern(QStringLiteral("^[a-zA-Z0-9]{1,50}$"));
    return pattern.match(password).hasMatch();
}

QWidget *RegVC::loadView()
{
    auto *v = new LayerView;
    v->setGeometry(0, 0, int(myWidth), int(myHeight));
    return v;
}

void RegVC::viewDidLoad()
{
    BaseVC::viewDidLoad();
    view()->setObjectName(QStringLiteral("RegVC"));
    // The cast allows for a subclass whose loadView returns another kind of widget; the background
    // colour is then left alone.
    if (auto *layer = qobject_cast<LayerView *>(view()))
        layer->setLayerBackgroundColor(slateBlueColor());
    setupUI();
}

// Frames given to LayoutPin count y upwards from the bottom edge, so larger values sit higher: the
// account field spans 220 to 250, and the sign-in line at 5 is the lowest row.
void RegVC::setupUI()
{
    QWidget *root = view();
    m_closeButton = AccountWidgets::imageButton(root, QRectF(9, 330, 22, 22), QStringLiteral("xwback"));
    connect(m_closeButton, &QPushButton::clicked, this, &RegVC::onClickClose);

    for (qreal y : {220.0, 166.0, 113.0})
        AccountWidgets::colorView(root, QRectF(27, y, 321, 1), themeColor());
    AccountWidgets::imageView(root, QRectF(25, 226, 22, 22), QStringLiteral("xwacc"));
    AccountWidgets::imageView(root, QRectF(25, 174, 22, 22), QStringLiteral("xwpass"));
    AccountWidgets::imageView(root, QRectF(25, 120, 22, 22), QStringLiteral("xwcode"));

    m_accountNumTF = new ChangeTextField(root);
    AccountWidgets::styleField(m_accountNumTF, lightTextColor(), Localized::text(kTexts, "请输入您的账号"));
    LayoutPin::appKitFrame(m_accountNumTF, QRectF(54, 220, 200, 30));
    m_pswTF = new ChangeSecureTextField(root);
    AccountWidgets::styleField(m_pswTF, QColor(Qt::white), Localized::text(kTexts, "请输入您的密码"));
    LayoutPin::appKitFrame(m_pswTF, QRectF(54, 166, 200, 30));
    m_codeTF = new ChangeTextField(root);
    AccountWidgets::styleField(m_codeTF, QColor(Qt::white), Localized::text(kTexts, "请输入您的验证码"));
    LayoutPin::appKitFrame(m_codeTF, QRectF(54, 110, 200, 30));
    // Tab runs down the form from account to password to code, independent of the order in which
    // the fields were created.
    QWidget::setTabOrder(m_accountNumTF, m_pswTF);
    QWidget::setTabOrder(m_pswTF, m_codeTF);

    m_codeButton = new CountDownButton(root);
    m_codeButton->applyFlatStyle();
    m_codeButton->setLayerBackgroundColor(Qt::transparent);
    m_codeButton->setFlatTitle(Localized::text(kTexts, "获取验证码"), colorFromHexString(QStringLiteral("#22CA2A"), 1.0),
                               AppFont::system(14), Qt::AlignHCenter);
    m_codeButton->setFocusPolicy(Qt::NoFocus);
    m_codeButton->setCursor(Qt::PointingHandCursor);
    // Gives back the same caption the button starts with. It captures nothing, so it does not
    // depend on the page's lifetime.
    m_codeButton->didFinishedBlock = [](CountDownButton *, int) { return Localized::text(kTexts, "获取验证码"); };
    LayoutPin::appKitFrame(m_codeButton, QRectF(255, 120, 100, 20));
    connect(m_codeButton, &QPushButton::clicked, this, &RegVC::onClickCode);

    m_registerButton = AccountWidgets::titleButton(root, QRectF(28, 46, 321, 45), Localized::text(kTexts, "注册"),
                                                   QColor(Qt::white), 16);
    m_registerButton->setLayerBackgroundColor(themeColor());
    connect(m_registerButton, &QPushButton::clicked, this, &RegVC::onClickLogin);

    // "已有账号？" in white, then "立即登录" in grey, as one line with a clear button over it.
    auto *line = new QLabel(root);
    // Rich text lets one label carry two colours. Both translations are escaped, so a "<" or "&"
    // in them shows as a character and is not read as markup.
    line->setTextFormat(Qt::RichText);
    line->setAlignment(Qt::AlignCenter);
    line->setFont(AppFont::system(13));
    line->setText(QStringLiteral("<span style=\"color:#FFFFFF\">%1</span><span style=\"color:#D1D1D1\">%2</span>")
                      .arg(Localized::text(kTexts, "已有账号？").toHtmlEscaped(), Localized::text(kTexts, "立即登录").toHtmlEscaped()));
    LayoutPin::appKitFrame(line, QRectF(0, 5, myWidth, 25));
    // Created after the label, so it lies above it and receives the clicks. Its empty title and
    // transparent colour leave the label visible.
    m_signInLink = AccountWidgets::titleButton(root, QRectF(0, 5, myWidth, 25), QString(), Qt::transparent, 13);
    LayoutPin::appKitFrame(m_signInLink, QRectF(0, 5, myWidth, 25));
    connect(m_signInLink, &QPushButton::clicked, this, &RegVC::onClickBackLogin);
}

void RegVC::onClickClose()
{
    dismiss(false);
}

// Uses its own flag, m_sendingCode, so asking for a code and registering do not lock each other
// here.
void RegVC::onClickCode()
{
    sendAccountCode(this, m_codeButton, m_sendingCode, m_accountNumTF->text());
}

void RegVC::onClickLogin()
{
    // The disabled button stops clicks; this check also stops direct calls of the public slot
    // while a request is running.
    if (m_requesting)
        return;
    // Tested before the form is locked, so a refused password leaves the page ready for another
    // try. An empty or overlong password gets this same message.
    if (!isAcceptedPassword(m_pswTF->text())) {
        HUD::post(Localized::text(kTexts, "密码只支持数字和字母"), HUD::UIStyle::text(), true, 1.5);
        return;
    }
    m_requesting = true;
    m_registerButton->setEnabled(false);
    const QPointer<RegVC> self(this);
    // The code goes as typed (its digits), so a code with a leading zero stays whole.
    LoginManager::shared().codeLogin(
        m_accountNumTF->text(), m_pswTF->text(), m_codeTF->text().trimmed(),
        [self] {
            // Posted before the page is checked, because the account has been registered even if
            // the user has already closed the page.
            HUD::post(Localized::text(kTexts, "注册成功"), HUD::UIStyle::text(), true, 1.5);
            if (self)
                self->dismiss(false);
        },
        [self](const QString &message) {
            // A failure is shown inside this page, so it is dropped once the page is no longer
            // presented. The message serves as the translation key in this file's context.
            if (self && self->isPresented())
                HUD::post(Localized::text(kTexts, message), HUD::UIStyle::text(), false, 1.5, self->view());
        },
        [self] {
            // Whatever came back (a list changes nothing), the page takes the next click.
            if (!self)
                return;
            // Both halves of the lock are released together. With the flag left set, an enabled
            // button would still do nothing.
            self->m_requesting = false;
            self->m_registerButton->setEnabled(true);
        });
}

void RegVC::onClickBackLogin()
{
    // This page closes first, and nothing typed here is carried over to the sign-in page.
    dismiss(false);
    (new CodeLoginVC)->show(false, true);
}
