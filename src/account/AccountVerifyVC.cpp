#include "AccountVerifyVC.h"

#include "CaptchaVC.h"
#include "ChangeSecureTextField.h"
#include "ChangeTextField.h"
#include "Colors.h"
#include "FlatButton.h"
#include "InputFormatter.h"
#include "KeyEquivalentView.h"
#include "LoginController.h"
#include "Localized.h"
#include "SecondSetStyle.h"
#include "ViewAnimations.h"

#include <QPointer>

namespace {

constexpr qreal kMargin = 32;
constexpr qreal kPageHeight = 360;

} // namespace

std::optional<AccountVerifySourceType> AccountVerifySource::fromRaw(qint8 raw)
{
    if (raw == 0)
        return AccountVerifySourceType::register_;
    if (raw == 1)
        return AccountVerifySourceType::retrieve;
    return std::nullopt;
}

AccountVerifyVC::AccountVerifyVC(QObject *parent) : BaseVC(parent), pageTitle(Localized::string("register")) {}

AccountVerifyVC::~AccountVerifyVC() = default;

QWidget *AccountVerifyVC::loadView()
{
    KeyEquivalentView *root = SecondSet::makeRootView();
    const QPointer<AccountVerifyVC> self(this);
    root->keyActions = QHash<QString, std::function<void()>>{{QStringLiteral("\r"), [self] {
                                                                  // Return runs the checks even while "next"
                                                                  // is disabled, so incomplete input is explained.
                                                                  if (self)
                                                                      self->nextItemDidClick();
                                                              }}};
    return root;
}

void AccountVerifyVC::viewDidLoad()
{
    BaseVC::viewDidLoad();
    view()->setObjectName(QStringLiteral("AccountVerifyVC"));
    setupUI();
}

void AccountVerifyVC::setupUI()
{
    QWidget *root = view();
    const qreal width = myWidth;
    const qreal buttonWidth = width - 2 * kMargin;

    m_closeBtn = SecondSet::closeButton(root, kPageHeight);
    connect(m_closeBtn, &QPushButton::clicked, this, &AccountVerifyVC::closeItemDidClick);

    m_titleLab = SecondSet::titleLabel(root, pageTitle, width, kPageHeight);

    const char *icons[] = {"account", "psw", "psw"};
    const char *placeholders[] = {"phone_number", "set_password", "confirm_password"};
    const qreal fieldX = kMargin + 16 + 20;
    const qreal fieldWidth = width - kMargin - fieldX;
    QLineEdit *fields[3] = {};
    m_accountNumTF = new ChangeTextField(root);
    m_pswTF = new ChangeSecureTextField(root);
    m_pswConfirmTF = new ChangeSecureTextField(root);
    fields[0] = m_accountNumTF;
    fields[1] = m_pswTF;
    fields[2] = m_pswConfirmTF;
    for (int i = 0; i < 3; ++i) {
        const qreal top = 64 + i * 44;
        SecondSet::place(SecondSet::imageButton(root, QString::fromLatin1(icons[i])), QRectF(kMargin, top, 16, 16),
                         kPageHeight);
        SecondSet::styleField(fields[i], Localized::string(placeholders[i]));
        SecondSet::place(fields[i], QRectF(fieldX, top - 5, fieldWidth, 22), kPageHeight);
    }
    QWidget::setTabOrder(m_accountNumTF, m_pswTF);
    QWidget::setTabOrder(m_pswTF, m_pswConfirmTF);

    const qreal buttonTop = 64 + 2 * 44 + 17 + 32;
    m_nextBtn = SecondSet::borderedButton(root, Localized::string("next"), 14);
    SecondSet::place(m_nextBtn, QRectF(kMargin, buttonTop, buttonWidth, 28), kPageHeight);
    connect(m_nextBtn, &QPushButton::clicked, this, &AccountVerifyVC::nextItemDidClick);

    m_tipsLab = SecondSet::label(root, QString(), colorFromHexString(QStringLiteral("#F74A5A"), 1), 12);
    SecondSet::place(m_tipsLab, QRectF(kMargin, buttonTop + 28 + 8, buttonWidth, 18), kPageHeight);

    m_forgetPswBtn = SecondSet::label(root, QStringLiteral("  "), lightTextColor(), 12, Qt::AlignLeft);
    SecondSet::place(m_forgetPswBtn, QRectF(kMargin, kPageHeight - 44, width / 2 - kMargin, 20), kPageHeight);
    m_forgetPswBtn->hide();
    connect(m_forgetPswBtn, &QPushButton::clicked, this, &AccountVerifyVC::forgetPswItemDidClick);

    m_loginBtn = SecondSet::link(root, Localized::string("sign in") + QStringLiteral(" "), Qt::AlignRight);
    SecondSet::place(m_loginBtn, QRectF(width / 2, kPageHeight - 44, width / 2 - kMargin, 20), kPageHeight);
    connect(m_loginBtn, &QPushButton::clicked, this, &AccountVerifyVC::registerItemDidClick);

    const QPointer<AccountVerifyVC> self(this);
    m_accountNumTF->textDidChangeClosure = [self](const QString &text) {
        if (!self)
            return;
        const QString formatted = formatInput(text, QStringLiteral(" "), {3, 7}, 11, self);
        if (formatted != text)
            self->m_accountNumTF->setText(formatted);
        self->updateMainButton();
    };
    m_pswTF->textDidChangeClosure = [self](const QString &) {
        if (self)
            self->updateMainButton();
    };
    m_pswConfirmTF->textDidChangeClosure = m_pswTF->textDidChangeClosure;
    setMainButtonEnabled(false);
}

void AccountVerifyVC::setMainButtonEnabled(bool enabled)
{
    SecondSet::setBorderedEnabled(m_nextBtn, themeColor(), enabled);
}

void AccountVerifyVC::updateMainButton()
{
    setMainButtonEnabled(!m_accountNumTF->text().isEmpty() && !m_pswTF->text().isEmpty() &&
                         !m_pswConfirmTF->text().isEmpty());
}

void AccountVerifyVC::nextItemDidClick()
{
    if (m_pswTF->text() != m_pswConfirmTF->text()) {
        m_tipsLab->setText(Localized::string("inconsistent_password"));
        ViewAnimations::shake(m_tipsLab);
        return;
    }
    const QString phone = SecondSet::withoutBlanks(m_accountNumTF->text());
    if (phone.size() != 11) {
        m_tipsLab->setText(Localized::string("check_phone_number"));
        ViewAnimations::shake(m_tipsLab);
        return;
    }
    if (m_pswTF->text().isEmpty()) {
        // A password is never sent empty.
        // The message, not the field's placeholder (the same in Chinese).
        m_tipsLab->setText(Localized::string("please set password"));
        ViewAnimations::shake(m_tipsLab);
        return;
    }
    auto *page = new CaptchaVC;
    page->registerInfo = RegisterInfo{phone, m_pswTF->text()};
    const QString title = Localized::string(sourceType == AccountVerifySourceType::retrieve ? "retrieve" : "register");
    page->pageTitle = title;
    page->mainItemTitle = title;
    page->sourceType = sourceType;
    page->complete = complete;
    dismiss(false);
    page->show(false, true);
}

void AccountVerifyVC::closeItemDidClick()
{
    if (complete)
        complete(std::nullopt);
    dismiss(false);
}

void AccountVerifyVC::registerItemDidClick()
{
    dismiss(false);
    (new LoginController)->show(false, true);
}

void AccountVerifyVC::forgetPswItemDidClick()
{
    SecondSet::trace(QStringLiteral("AccountVerifyVC forgetPswItemDidClick(sender:)"));
}
