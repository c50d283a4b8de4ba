#include "LoginController.h"

#include "AccountVerifyVC.h"
#include "AppConfig.h"
#include "ChangeSecureTextField.h"
#include "ChangeTextField.h"
#include "Colors.h"
#include "FlatButton.h"
#include "HUD.h"
#include "InputFormatter.h"
#include "KeyEquivalentView.h"
#include "Localized.h"
#include "SecondSetStyle.h"
#include "UserManager.h"
#include "VQNetWork.h"
#include "ViewAnimations.h"
#include "base/NotificationCenter.h"
#include "base/NotificationNames.h"

#include <QPointer>

namespace {
// The translation context of the texts written in this file.
constexpr const char *kTexts = "LoginController";
} // namespace

namespace {

constexpr qreal kMargin = 32;
constexpr qreal kPageHeight = 360;

} // namespace

LoginController::LoginController(QObject *parent) : BaseVC(parent) {}

LoginController::~LoginController() = default;

QWidget *LoginController::loadView()
{
    KeyEquivalentView *root = SecondSet::makeRootView();
    const QPointer<LoginController> self(this);
    root->keyActions = QHash<QString, std::function<void()>>{{QStringLiteral("\r"), [self] {
                                                                  if (self)
                                                                      self->signIn();
                                                              }}};
    return root;
}

void LoginController::viewDidLoad()
{
    BaseVC::viewDidLoad();
    view()->setObjectName(QStringLiteral("LoginController"));
    setupUI();
}

void LoginController::setupUI()
{
    QWidget *root = view();
    const qreal width = myWidth;
    const qreal buttonWidth = width - 2 * kMargin;

    m_closeBtn = SecondSet::closeButton(root, kPageHeight);
    connect(m_closeBtn, &QPushButton::clicked, this, &LoginController::closeItemDidClick);

    SecondSet::titleLabel(root, Localized::string("sign in"), width, kPageHeight);

    auto *accountIcon = SecondSet::imageButton(root, QStringLiteral("account"));
    SecondSet::place(accountIcon, QRectF(kMargin, 82, 16, 16), kPageHeight);
    auto *pswIcon = SecondSet::imageButton(root, QStringLiteral("psw"));
    SecondSet::place(pswIcon, QRectF(kMargin, 126, 16, 16), kPageHeight);

    const qreal fieldX = kMargin + 16 + 20;
    const qreal fieldWidth = width - kMargin - fieldX;
    m_accountNumTF = new ChangeTextField(root);
    SecondSet::styleField(m_accountNumTF, Localized::string("phone_number"));
    SecondSet::place(m_accountNumTF, QRectF(fieldX, 75, fieldWidth, 22), kPageHeight);
    m_pswTF = new ChangeSecureTextField(root);
    SecondSet::styleField(m_pswTF, Localized::string("enter_password"));
    SecondSet::place(m_pswTF, QRectF(fieldX, 119, fieldWidth, 22), kPageHeight);
    QWidget::setTabOrder(m_accountNumTF, m_pswTF);

    m_loginBtn = SecondSet::borderedButton(root, Localized::string("sign in"), 14);
    SecondSet::place(m_loginBtn, QRectF(kMargin, 141 + 36, buttonWidth, 28), kPageHeight);
    connect(m_loginBtn, &QPushButton::clicked, this, &LoginController::loginItemDidClick);

    m_tipsLab = SecondSet::label(root, QString(), colorFromHexString(QStringLiteral("#F74A5A"), 1), 12);
    SecondSet::place(m_tipsLab, QRectF(kMargin, 177 + 28 + 8, buttonWidth, 18), kPageHeight);

    const QString forgetTitle = Localized::string("forget") + QStringLiteral("  ");
    m_forgetPswBtn = SecondSet::link(root, forgetTitle, Qt::AlignLeft);
    const qreal forgetWidth = SecondSet::titleWidth(forgetTitle, "PingFangSC-Regular", 12) +
                              m_forgetPswBtn->image().deviceIndependentSize().width() + 2;
    SecondSet::place(m_forgetPswBtn, QRectF(kMargin, kPageHeight - 24 - 20, forgetWidth, 20), kPageHeight);
    connect(m_forgetPswBtn, &QPushButton::clicked, this, &LoginController::forgetPswItemDidClick);

    m_registerBtn = SecondSet::link(root, Localized::string("register") + QStringLiteral(" "), Qt::AlignRight);
    SecondSet::place(m_registerBtn,
                     QRectF(kMargin + forgetWidth, kPageHeight - 24 - 20, buttonWidth - forgetWidth, 20),
                     kPageHeight);
    connect(m_registerBtn, &QPushButton::clicked, this, &LoginController::registerItemDidClick);

    const QPointer<LoginController> self(this);
    m_accountNumTF->textDidChangeClosure = [self](const QString &text) {
        if (!self)
            return;
        const QString formatted = formatInput(text, QStringLiteral(" "), {3, 7}, 11, self->m_accountNumTF);
        if (formatted != text)
            self->m_accountNumTF->setText(formatted);
        self->checkInput();
    };
    m_pswTF->textDidChangeClosure = [self](const QString &) {
        if (self)
            self->checkInput();
    };

    const QString remembered = UserManager::shared().inputAccount();
    if (!remembered.isEmpty())
        m_accountNumTF->setText(formatInput(remembered, QStringLiteral(" "), {3, 7}, 11, m_accountNumTF));
    checkInput();
}

void LoginController::setLoginButtonEnabled(bool enabled)
{
    SecondSet::setBorderedEnabled(m_loginBtn, themeColor(), enabled && !m_requesting);
}

void LoginController::checkInput()
{
    m_isMainBtnEnable = SecondSet::withoutBlanks(m_accountNumTF->text()).size() == 11 && !m_pswTF->text().isEmpty();
    setLoginButtonEnabled(m_isMainBtnEnable);
}

void LoginController::closeItemDidClick()
{
    if (complete)
        complete(std::nullopt);
    dismiss(false);
}

void LoginController::loginItemDidClick()
{
    signIn();
}

void LoginController::signIn()
{
    if (m_requesting)
        return;
    const QString phone = SecondSet::withoutBlanks(m_accountNumTF->text());
    if (phone.size() != 11) {
        m_tipsLab->setText(Localized::string("check_phone_number"));
        ViewAnimations::shake(m_tipsLab);
        return;
    }
    // The password is not checked: Return sends an empty one and the
    // service answers it.
    UserManager::shared().setInputAccount(m_accountNumTF->text());

    auto *hud = new HUD(QString::fromUtf8(SecondSet::kDefaultLoading));
    QPointer<HUD> shown = hud->show(std::nullopt, view(), HUD::UIStyle::load(), true, 1.5);
    m_requesting = true;
    setLoginButtonEnabled(m_isMainBtnEnable);

    const QVariantMap parameters{
        {QStringLiteral("phone"), phone},
        {QStringLiteral("password"), m_pswTF->text()},
        {QStringLiteral("username"), QString()},
        {QStringLiteral("company_name"), QString()},
    };
    const QPointer<LoginController> self(this);
    VQNetWork::shared().sendRequest<UserInfo>(
        AppConfig::URLConfigClass::shared().apiBaseURL() + QStringLiteral("mac/Index/Index"), VQNetWork::Method::Post,
        parameters, [self, shown](const NetworkResult<UserInfo> &result) {
            if (shown)
                shown->dismiss();
            if (!self)
                return;
            self->m_requesting = false;
            self->setLoginButtonEnabled(self->m_isMainBtnEnable);
            if (result.isObject()) {
                UserManager::shared().setUserInfo(result.object);
                SecondSet::trace(QStringLiteral("--login Success-->"));
                self->m_tipsLab->setText(Localized::string("Login success"));
                if (self->complete) {
                    VCCompleteDictionary dictionary;
                    dictionary.insert(VCCompleteKey(), QVariant::fromValue(result.object));
                    self->complete(dictionary);
                }
                if (self)
                    self->dismiss(false);
                NotificationCenter::defaultCenter().post(NotificationName::login());
            } else if (result.isArray()) {
                SecondSet::trace((result.envelope ? result.envelope->msg : QString()) +
                                 QStringLiteral("--login SuccessArray-->"));
            } else {
                const QString message = result.envelope && !result.envelope->msg.isEmpty()
                                            ? Localized::text(kTexts, result.envelope->msg)
                                            : Localized::string("Login failure");
                self->m_tipsLab->setText(message);
                ViewAnimations::shake(self->m_tipsLab);
                SecondSet::trace((result.error ? result.error->description : QString()) + QLatin1Char(',') +
                                 (result.envelope ? result.envelope->msg : QString()) +
                                 QStringLiteral("--login Failure-->"));
            }
        });
}

void LoginController::openVerify(bool retrieve)
{
    auto *page = new AccountVerifyVC;
    page->complete = complete;
    if (retrieve) {
        page->pageTitle = Localized::string("retrieve");
        page->sourceType = AccountVerifySourceType::retrieve;
    }
    dismiss(false);
    page->show(false, true);
}

void LoginController::forgetPswItemDidClick()
{
    openVerify(true);
}

void LoginController::registerItemDidClick()
{
    openVerify(false);
}
