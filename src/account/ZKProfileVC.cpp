#include "ZKProfileVC.h"

#include "AccountLinks.h"
#include "AccountWidgets.h"
#include "AppFont.h"
#include "CodeLoginVC.h"
#include "Colors.h"
#include "CountDownButton.h"
#include "FlatButton.h"
#include "HUD.h"
#include "LayerView.h"
#include "LayoutPin.h"
#include "LoginManager.h"
#include "Localized.h"
#include "base/NotificationCenter.h"
#include "base/NotificationNames.h"

#include <QLabel>
#include <QPointer>

namespace {
// The translation context of the texts written in this file.
constexpr const char *kTexts = "ZKProfileVC";
} // namespace

namespace {

FlatButton *flat(QWidget *parent, const QString &title, const QColor &color, const QFont &font,
                 Qt::Alignment alignment = Qt::AlignLeft)
{
    auto *button = new FlatButton(parent);
    button->applyFlatStyle();
    button->setLayerBackgroundColor(Qt::transparent);
    button->setFlatTitle(title, color, font, alignment);
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

bool signedIn()
{
    return !LoginManager::shared().model().token.isEmpty();
}

void present(BaseVC *page)
{
    if (page)
        page->show(false, true);
}

} // namespace

ZKProfileVC::ZKProfileVC(QWidget *parent) : QWidget(parent)
{
    setGeometry(106, 0, 694, 500);
    setupUI();
}

ZKProfileVC::~ZKProfileVC() = default;

void ZKProfileVC::setupUI()
{
    const QPointer<ZKProfileVC> self(this);
    auto &center = NotificationCenter::defaultCenter();
    for (const QString &name : {NotificationName::LoginSuccess(), NotificationName::kLoginOutSuccess(),
                                NotificationName::GetUserInfoSuccess()})
        center.addObserver(name, this, [self](const Notification &) {
            if (self)
                self->updateUI();
        });

    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, colorFromHexString(QStringLiteral("#181A36"), 1));
    setPalette(palette);

    const QColor card = colorFromHexString(QStringLiteral("#1D1E3E"), 1);
    const QFont font = AppFont::system(13);
    m_userCard = flat(this, QString(), Qt::white, font);
    m_userCard->setLayerBackgroundColor(card);
    LayoutPin::appKitFrame(m_userCard, QRectF(19, 314, 661, 120));
    connect(m_userCard, &QPushButton::clicked, this, &ZKProfileVC::onClickInfo);
    AccountWidgets::colorView(this, QRectF(19, 29, 661, 273), card);
    AccountWidgets::imageView(this, QRectF(44, 341, 78, 78), QStringLiteral("jsProfileItem"));

    m_IDLabel = flat(this, QString(), lightTextColor(), font);
    LayoutPin::appKitFrame(m_IDLabel, QRectF(137, 376, 300, 24));
    connect(m_IDLabel, &QPushButton::clicked, this, &ZKProfileVC::onClickInfo);
    m_hintButton = flat(this, QString(), lightTextColor(), font);
    LayoutPin::appKitFrame(m_hintButton, QRectF(137, 350, 300, 20));
    connect(m_hintButton, &QPushButton::clicked, this, &ZKProfileVC::onClickPhone);
    m_logoutButton = flat(this, Localized::text(kTexts, "退出登录"), lightTextColor(), font);
    m_logoutButton->setCursor(Qt::PointingHandCursor);
    LayoutPin::appKitFrame(m_logoutButton, QRectF(537, 350, 130, 20));
    connect(m_logoutButton, &QPushButton::clicked, this, &ZKProfileVC::onClickLogout);

    m_refreshButton = new CountDownButton(this);
    m_refreshButton->applyFlatStyle();
    m_refreshButton->setLayerBackgroundColor(Qt::transparent);
    m_refreshButton->setFlatTitle(Localized::text(kTexts, "刷新时长"), lightTextColor(), font, Qt::AlignLeft);
    m_refreshButton->setCursor(Qt::PointingHandCursor);
    m_refreshButton->didChangeBlock = [](CountDownButton *, int left) {
        return QString::number(left) + Localized::text(kTexts, "秒后可再次刷新");
    };
    m_refreshButton->didFinishedBlock = [](CountDownButton *, int) { return Localized::text(kTexts, "刷新时长"); };
    LayoutPin::appKitFrame(m_refreshButton, QRectF(537, 376, 150, 24));
    connect(m_refreshButton, &QPushButton::clicked, this, &ZKProfileVC::onClickRefres);

    auto *vipCard = AccountWidgets::imageView(this, QRectF(35, 198, 629, 91), QStringLiteral("zkProfileVIPBack"));
    vipCard->setAttribute(Qt::WA_TransparentForMouseEvents, false);
    const QColor brown = colorFromHexString(QStringLiteral("#574936"), 1);
    const QColor faded = colorFromHexString(QStringLiteral("#574936"), 0.56);
    struct Kind
    {
        qreal x;
        const char *title;
        FlatButton **time;
        FlatButton **renew;
        qreal renewX;
    };
    const Kind kinds[] = {{22, "普通会员VIP", &m_vipTime, &m_vipButton, 225},
                          {332, "超级会员SVIP", &m_svipTime, &m_svipButton, 540}};
    for (const Kind &k : kinds) {
        AccountWidgets::imageView(vipCard, QRectF(k.x, 49, 23, 16), QStringLiteral("zkProfileVIP"));
        LayoutPin::appKitFrame(flat(vipCard, Localized::text(kTexts, k.title), brown, font), QRectF(k.x + 37, 47, 150, 20));
        *k.time = flat(vipCard, QString(), faded, AppFont::system(12));
        LayoutPin::appKitFrame(*k.time, QRectF(k.x + 37, 24, 150, 18));
        *k.renew = flat(vipCard, Localized::text(kTexts, "前往充值"), colorFromHexString(QStringLiteral("#DEBC91"), 1),
                        AppFont::system(11), Qt::AlignHCenter);
        (*k.renew)->setLayerBackgroundColor(colorFromHexString(QStringLiteral("#564E42"), 1));
        LayoutPin::appKitFrame(*k.renew, QRectF(k.renewX - 6, 29, 78, 28));
        connect(*k.renew, &QPushButton::clicked, this, &ZKProfileVC::onClickVIP);
    }

    struct Entry
    {
        qreal x;
        const char *caption;
        const char *icon;
        void (ZKProfileVC::*action)();
    };
    const Entry entries[] = {{51, "优惠券", "zkProfileCoupon", &ZKProfileVC::onClickCoupon},
                             {200, "关于我们", "zkProfileAbout", &ZKProfileVC::onClickAbout},
                             {349, "移动端下载", "zkProfileDownload", &ZKProfileVC::onClickDownload},
                             {498, "问题反馈", "zkProfileQuestion", &ZKProfileVC::onClickInvite}};
    for (const Entry &e : entries) {
        FlatButton *button = flat(this, QString(), Qt::white, font);
        button->setCursor(Qt::PointingHandCursor);
        LayoutPin::appKitFrame(button, QRectF(e.x, 48, 110, 118));
        FlatButton *caption = flat(button, Localized::text(kTexts, e.caption), colorFromHexString(QStringLiteral("#C4CAD1"), 1),
                                   font, Qt::AlignHCenter);
        caption->setAttribute(Qt::WA_TransparentForMouseEvents);
        LayoutPin::appKitFrame(caption, QRectF(0, 29, 110, 20));
        AccountWidgets::imageView(button, QRectF(35, 59, 40, 40), QString::fromLatin1(e.icon));
        connect(button, &QPushButton::clicked, this, e.action);
        m_entries << button;
    }
    updateUI();
}

void ZKProfileVC::updateUI()
{
    const bool in = signedIn();
    const LoginModel model = LoginManager::shared().model();
    if (in) {
        m_hintButton->setText(model.phone.isEmpty() ? Localized::text(kTexts, "绑定手机号")
                                                    : Localized::text(kTexts, "手机号： ") + model.phone);
        m_IDLabel->setText(Localized::text(kTexts, "ID： ") + model.member_id);
    } else {
        m_hintButton->setText(QString());
        m_IDLabel->setText(Localized::text(kTexts, "请登录"));
    }
    m_logoutButton->setVisible(in);
    m_refreshButton->setVisible(in);
    const UserInfoModel user = LoginManager::shared().userModel();
    m_vipTime->setText(Localized::text(kTexts, user.remainingText()));
    m_svipTime->setText(Localized::text(kTexts, user.vipRemainingText()));
    m_vipButton->setText(Localized::text(kTexts, "前往续费"));
    m_svipButton->setText(Localized::text(kTexts, "前往续费"));
    // Signed in, the card, the phone line and the renew buttons have nothing
    // to do (no binding or renewal here): they are disabled rather than dead.
    for (FlatButton *b : {m_userCard, m_IDLabel, m_hintButton, m_vipButton, m_svipButton})
        b->setEnabled(!in);
    m_entries[0]->setEnabled(AccountLinks::has(AccountLinks::Page::Coupons));
    m_entries[1]->setEnabled(AccountLinks::has(AccountLinks::Page::About));
    m_entries[2]->setEnabled(AccountLinks::has(AccountLinks::Page::Download));
    m_entries[3]->setEnabled(AccountLinks::has(AccountLinks::Page::ProfileFeedback));
}

void ZKProfileVC::signInGate()
{
    if (signedIn())
        return;
    LoginManager::shared().setMyAction([] {});
    present(new CodeLoginVC);
}

void ZKProfileVC::onClickInfo()
{
    signInGate();
}

void ZKProfileVC::onClickPhone()
{
    signInGate();
}

void ZKProfileVC::onClickVIP()
{
    signInGate();
}

void ZKProfileVC::onClickLogout()
{
    LoginManager::shared().logout();
}

void ZKProfileVC::onClickRefres()
{
    if (m_refreshing)
        return;
    m_refreshing = true;
    const QPointer<ZKProfileVC> self(this);
    LoginManager::shared().fetchServerTime(
        [self] {
            auto *hud = new HUD(QStringLiteral("正在请求..."));
            hud->show(Localized::text(kTexts, "刷新时长成功"), nullptr, HUD::UIStyle::text(), true, 1.5);
            if (self)
                self->m_refreshButton->startCountDown(10);
        },
        [](const QString &) {},
        [self] {
            // Whatever came back (a list changes nothing), the button takes the next click.
            if (self)
                self->m_refreshing = false;
        });
}

void ZKProfileVC::onClickCoupon()
{
    if (signedIn()) {
        present(AccountLinks::make(AccountLinks::Page::Coupons));
        return;
    }
    LoginManager::shared().setMyAction([] { present(AccountLinks::make(AccountLinks::Page::Coupons)); });
    present(new CodeLoginVC);
}

void ZKProfileVC::onClickInvite()
{
    present(AccountLinks::make(AccountLinks::Page::ProfileFeedback));
}

void ZKProfileVC::onClickAbout()
{
    present(AccountLinks::make(AccountLinks::Page::About));
}

void ZKProfileVC::onClickDownload()
{
    present(AccountLinks::make(AccountLinks::Page::Download));
}
