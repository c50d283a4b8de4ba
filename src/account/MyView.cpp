/*
 * Builds a fixed 540 x 410 panel and keeps its look in step with whether somebody is signed in.
 * The constructor makes the widgets, registers for notifications, lays the panel out and then
 * calls updateLoginState, which alone decides captions, colours and visibility and is run again by
 * both notifications and by the sign-in and sign-out callbacks. m_signedIn holds the look last
 * applied, while the phone number and the choice of page on a click come from UserManager.
 * Callbacks that may outlive the panel hold it through a QPointer.
 */
#include "MyView.h"

#include "AccountLinks.h"
#include "AlertVC.h"
#include "AppFont.h"
#include "Colors.h"
#include "ConfigManager.h"
#include "FlatButton.h"
#include "ImageAssets.h"
#include "LayerView.h"
#include "LoginController.h"
#include "Localized.h"
#include "SecondSetStyle.h"
#include "TrackingButton.h"
#include "UpdatePswVC.h"
#include "UserManager.h"
#include "base/NotificationCenter.h"
#include "base/NotificationNames.h"

#include <QPointer>
#include <QRadioButton>

namespace {

// Also the height that SecondSet::place measures from, so it has to agree with the size set in the
// constructor; otherwise every row shifts vertically.
constexpr qreal kHeight = 410;
constexpr qreal kLeft = 64;

const QColor &grey()
{
    return lightTextColor();
}

// Takes a finished button instead of creating one, so a TrackingButton gets the same look as a
// plain FlatButton. Setting the parent hands ownership to Qt. No frame is set here; the caller
// places the button. The radius of 12 is half the 24 high rows, which gives fully round ends.
FlatButton *roundButton(QWidget *parent, FlatButton *button, const QString &title)
{
    button->applyFlatStyle();
    button->setLayerBackgroundColor(Qt::transparent);
    button->setFlatTitle(title, grey(), AppFont::named(QStringLiteral("PingFangSC-Light"), 12));
    button->setLayerBorder(lightBorderColor(), 1);
    button->setCornerRadius(12);
    button->setFocusPolicy(Qt::NoFocus);
    button->setCursor(Qt::PointingHandCursor);
    button->setParent(parent);
    return button;
}

} // namespace

MyView::MyView(QWidget *parent) : QWidget(parent)
{
    resize(540, int(kHeight));
    m_acountLab = SecondSet::label(this, Localized::string("account"), plainWhiteColor(), 14, Qt::AlignHCenter,
                                   "PingFangSC-Light");
    // A blank stands in until updateLoginState has a user to read the phone number from.
    m_acountNumLab = SecondSet::label(this, QStringLiteral(" "), grey(), 12, Qt::AlignLeft);
    m_signInOrUpdatePasswordBtn = new TrackingButton;
    roundButton(this, m_signInOrUpdatePasswordBtn, QString());
    m_signOutBtn = roundButton(this, new FlatButton, Localized::string("sign out"));
    m_feedBackBtn = roundButton(this, new FlatButton, Localized::string("feedback"));
    auto *two = new LayerView(this);
    two->setLayerBackgroundColor(lightBorderColor());
    m_lineViewTwo = two;
    addObservers();
    setupUI();
    const auto &user = UserManager::shared().userInfo();
    // Comes last because it touches the labels, the three buttons and the second line, and sets
    // the final frames of the two upper buttons.
    updateLoginState(user.has_value());
}

MyView::~MyView() = default;

// The handlers pass only a flag. The phone number is read from UserManager at that moment, so the
// user has to be stored before "login" is posted, or the label keeps its former text.
void MyView::addObservers()
{
    auto &center = NotificationCenter::defaultCenter();
    const QPointer<MyView> self(this);
    center.addObserver(NotificationName::login(), this, [self](const Notification &) {
        if (self)
            self->updateLoginState(true);
    });
    center.addObserver(NotificationName::logout(), this, [self](const Notification &) {
        if (self)
            self->updateLoginState(false);
    });
}

void MyView::setupUI()
{
    const qreal width = this->width();
    const qreal captionWidth = SecondSet::titleWidth(m_acountLab->text(), "PingFangSC-Light", 14) + 30;
    SecondSet::place(m_acountLab, QRectF(kLeft, 86, captionWidth, 28), kHeight);
    // The number starts 24 after the caption and takes the rest of the width. A caption text 40
    // wide gives a caption of 70, so the number starts at 158 and is 382 wide.
    const qreal numberX = kLeft + captionWidth + 24;
    SecondSet::place(m_acountNumLab, QRectF(numberX, 89, width - numberX, 22), kHeight);

    // The width of 88 is provisional: updateLoginState fits it to the current title. The sign-out
    // button gets its first frame there too.
    SecondSet::place(m_signInOrUpdatePasswordBtn, QRectF(kLeft, 138, 88, 24), kHeight);
    const QPointer<MyView> self(this);
    // Reads m_signedIn when the pointer enters, so the one closure serves both looks: grey fill
    // when signed in, blue when signed out.
    m_signInOrUpdatePasswordBtn->trackingClosure = [self](QEvent::Type kind) {
        if (!self)
            return;
        if (kind == QEvent::Enter)
            self->m_signInOrUpdatePasswordBtn->setLayerBackgroundColor(
                colorFromHexString(self->m_signedIn ? QStringLiteral("#F5F6F8") : QStringLiteral("#E8F5FF"), 1));
        else if (kind == QEvent::Leave)
            self->m_signInOrUpdatePasswordBtn->setLayerBackgroundColor(Qt::transparent);
    };
    connect(m_signInOrUpdatePasswordBtn, &QPushButton::clicked, this, &MyView::signInOrupdatePasswordDidClick);
    connect(m_signOutBtn, &QPushButton::clicked, this, &MyView::signOutDidClick);

    auto *lineOne = new LayerView(this);
    lineOne->setLayerBackgroundColor(lightBorderColor());
    SecondSet::place(lineOne, QRectF(kLeft, 202, width - 2 * kLeft, 1), kHeight);

    const QString languageTitle = Localized::string("language");
    auto *caption = SecondSet::label(this, languageTitle, plainWhiteColor(), 14, Qt::AlignHCenter, "PingFangSC-Light");
    const qreal languageWidth = SecondSet::titleWidth(languageTitle, "PingFangSC-Light", 14) + 30;
    SecondSet::place(caption, QRectF(kLeft, 242, languageWidth, 24), kHeight);

    const QFont choiceFont = AppFont::named(QStringLiteral("PingFangSC-Regular"), 12);
    // Makes one language button. The tag is captured by value and is what languageDidChoosing
    // receives on a click.
    auto makeChoice = [&](const QString &title, int tag, qreal x) {
        auto *choice = new QRadioButton(title, this);
        choice->setFont(choiceFont);
        QPalette palette = choice->palette();
        palette.setColor(QPalette::WindowText, grey());
        palette.setColor(QPalette::ButtonText, grey());
        choice->setPalette(palette);
        choice->setFocusPolicy(Qt::NoFocus);
        // The 28 leaves room for the indicator beside the text. A text 48 wide gives 76, and one
        // 30 wide would give 58 and is raised to 64.
        const qreal choiceWidth = std::max<qreal>(64, QFontMetricsF(choiceFont).horizontalAdvance(title) + 28);
        // 242 + 12 is the middle of the 24 high caption and 8.5 is half of the button's 17, so the
        // top is 246.5, one unit below exact centring.
        SecondSet::place(choice, QRectF(x, 242 + 12 - 8.5 + 1, choiceWidth, 17), kHeight);
        connect(choice, &QRadioButton::clicked, this, [this, tag] { languageDidChoosing(tag); });
        return choice;
    };
    m_chinese = makeChoice(QStringLiteral("简体中文"), 1, kLeft + languageWidth + 24);
    // Starts from the first button's actual frame, so the Chinese choice has to be placed before
    // this one.
    m_english = makeChoice(QStringLiteral("English"), 3, m_chinese->x() + m_chinese->width() + 24);
    // Radio buttons with one parent exclude each other, so checking English below clears this one.
    // A language other than "en" leaves Chinese checked. setChecked does not emit clicked, so
    // showing the current language does not choose it again.
    m_chinese->setChecked(true);
    if (AccountLinks::currentLanguage() == QLatin1String("en"))
        m_english->setChecked(true);

    SecondSet::place(m_lineViewTwo, QRectF(kLeft, 302, width - 2 * kLeft, 1), kHeight);
    SecondSet::place(m_feedBackBtn, QRectF(kLeft, 343.5, 88, 24), kHeight);
    connect(m_feedBackBtn, &QPushButton::clicked, this, &MyView::feedbackDidClick);
}

// Can be called repeatedly with the same value. The argument decides the look, even when it
// differs from what UserManager holds; the stored user only supplies the phone number.
void MyView::updateLoginState(bool signedIn)
{
    m_signedIn = signedIn;
    for (QWidget *w : {static_cast<QWidget *>(m_acountLab), static_cast<QWidget *>(m_acountNumLab),
                       static_cast<QWidget *>(m_signOutBtn), m_lineViewTwo})
        w->setVisible(signedIn);
    // The feedback button is placed only with an application configuration
    // whose is_Check is not 1, and shows only where there is a feedback page
    // to open.
    const auto config = ConfigManager::shared().config();
    m_feedBackBtn->setVisible(signedIn && config && config->is_Check != 1 &&
                              AccountLinks::has(AccountLinks::Page::Feedback));
    const QColor color = signedIn ? grey() : themeColor();
    m_signInOrUpdatePasswordBtn->setLayerBorder(signedIn ? lightBorderColor() : themeColor(), 1);
    m_signInOrUpdatePasswordBtn->setTitleColor(color);
    const QString title = Localized::string(signedIn ? "update password" : "sign in");
    m_signInOrUpdatePasswordBtn->setText(title);
    const qreal buttonWidth =
        SecondSet::titleWidth(title, "PingFangSC-Light", 12) + 30;
    const QRect g = m_signInOrUpdatePasswordBtn->geometry();
    SecondSet::place(m_signInOrUpdatePasswordBtn, QRectF(kLeft, 138, buttonWidth, 24), kHeight);
    // Sign-out takes the width of its neighbour, not of its own title. With a title 58 wide both
    // are 88, and sign-out starts at 64 + 88 + 12 = 164.
    SecondSet::place(m_signOutBtn, QRectF(kLeft + buttonWidth + 12, 138, buttonWidth, 24), kHeight);
    Q_UNUSED(g);
    const auto &user = UserManager::shared().userInfo();
    // When signed out the label is hidden and keeps its old text, which the next sign-in with a
    // stored user replaces.
    if (signedIn && user)
        m_acountNumLab->setText(user->phone);
    update();
}

void MyView::signInOrupdatePasswordDidClick()
{
    // Asks UserManager and not m_signedIn, so the page that opens follows the stored user even if
    // the look lags behind.
    if (UserManager::shared().userInfo()) {
        (new UpdatePswVC)->show(false, true);
        return;
    }
    const QPointer<MyView> self(this);
    (new LoginController)->show(false, true, std::nullopt, [self](const std::optional<VCCompleteDictionary> &result) {
        // A closed login page without a result leaves the panel as it was.
        if (result && self)
            self->updateLoginState(true);
    });
}

// Nothing changes until the alert answers. The stored user is cleared before "logout" is posted,
// so observers that look at UserManager find nobody signed in. This panel observes "logout" as
// well and applies the signed-out look a second time, which has no further effect.
void MyView::signOutDidClick()
{
    auto *alert = new AlertVC(Localized::string("tips"), Localized::string("sign_out_tips"),
                              ImageAssets::named(QStringLiteral("warning")),
                              {Localized::string("confirm"), Localized::string("cancel")}, true);
    const QPointer<MyView> self(this);
    const QPointer<AlertVC> box(alert);
    alert->show(false, true, alert->preferredSize(), [self, box](const std::optional<VCCompleteDictionary> &result) {
        if (!result)
            return;
        const QVariant tag = result->value(VCCompleteKey());
        if (!tag.canConvert<int>())
            return;
        // Dismissed before the tag is examined, so both confirm and cancel close the alert.
        if (box)
            box->dismiss(false);
        // Tag 1 is cancel, the second title in the list; other integer tags go on to sign out.
        if (tag.toInt() == 1)
            return;
        if (self)
            self->updateLoginState(false);
        // Outside the check on the panel, so a confirmed sign-out completes even if the panel has
        // been destroyed meanwhile.
        UserManager::shared().setUserInfo(std::nullopt);
        NotificationCenter::defaultCenter().post(NotificationName::logout());
    });
}

// Tags 1, 2 and 3 map to language codes; another tag passes "none" on to AccountLinks.
void MyView::languageDidChoosing(int tag)
{
    QString code = QStringLiteral("none");
    if (tag == 1)
        code = QStringLiteral("zh-Hans");
    else if (tag == 2)
        code = QStringLiteral("zh-Hant");
    else if (tag == 3)
        code = QStringLiteral("en");
    AccountLinks::chooseLanguage(code);
}

void MyView::feedbackDidClick()
{
    // A null page means there is nothing to open, and the click does nothing.
    if (BaseVC *page = AccountLinks::make(AccountLinks::Page::Feedback))
        page->show(false, true);
}
