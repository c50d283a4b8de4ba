#include "MyBackView.h"

#include "AccountLinks.h"
#include "AccountWidgets.h"
#include "AppFont.h"
#include "CodeLoginVC.h"
#include "Colors.h"
#include "FlatButton.h"
#include "ForgetPasswordVC.h"
#include "ImageAssets.h"
#include "LayerView.h"
#include "LayoutPin.h"
#include "LoginManager.h"
#include "Localized.h"
#include "MessageBoxVC.h"
#include "RemoteConfigManager.h"
#include "UrlOpener.h"
#include "base/NotificationCenter.h"
#include "base/NotificationNames.h"

#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

#include <cstdio>

namespace {
// The translation context of the texts written in this file.
constexpr const char *kTexts = "MyBackView";
} // namespace

namespace {

constexpr qreal kHeight = 603;

FlatButton *plainLabel(QWidget *parent, const QColor &color, qreal size, Qt::Alignment alignment = Qt::AlignLeft)
{
    auto *button = new FlatButton(parent);
    button->applyFlatStyle();
    button->setLayerBackgroundColor(Qt::transparent);
    button->setFlatTitle(QString(), color, AppFont::system(size), alignment);
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

constexpr qreal kArrowX = 346;
constexpr qreal kContentFontSize = 16;
constexpr qreal kSmallestContentFontSize = 10;

// The system font of the content size, or smaller (down to the smallest)
// when the text would not fit the room at that size.
QFont fittingFont(const QString &text, qreal room)
{
    QFont font = AppFont::system(kContentFontSize);
    for (qreal size = kContentFontSize; size > kSmallestContentFontSize; size -= 0.5) {
        font = AppFont::system(size);
        if (QFontMetricsF(font).horizontalAdvance(text) + 2 <= room)
            return font;
    }
    return AppFont::system(kSmallestContentFontSize);
}

void present(BaseVC *page)
{
    if (page)
        page->show(false, true);
}

bool signedIn()
{
    return !LoginManager::shared().model().token.isEmpty();
}

} // namespace

MyCell::MyCell(QWidget *parent) : QWidget(parent)
{
    setFixedHeight(46);
    auto *background = new LayerView(this);
    background->setLayerBackgroundColor(Qt::white);
    LayoutPin::fill(background);
    m_titleLabel = plainLabel(this, colorFromHexString(QStringLiteral("#333333"), 1), 16);
    m_contentLabel = plainLabel(this, colorFromHexString(QStringLiteral("#333333"), 0.7), 16);
    m_imageView = AccountWidgets::imageView(this, QRectF(11, 12, 22, 22), QString());
    AccountWidgets::imageView(this, QRectF(346, 12, 22, 22), QStringLiteral("xwrightarrow"));
    m_actionButton = new FlatButton(this);
    m_actionButton->applyFlatStyle();
    m_actionButton->setLayerBackgroundColor(Qt::transparent);
    m_actionButton->setText(QString());
    m_actionButton->setCursor(Qt::PointingHandCursor);
    LayoutPin::fill(m_actionButton);
    connect(m_actionButton, &QPushButton::clicked, this, &MyCell::onClick);
    AccountWidgets::colorView(this, QRectF(41, 0, 334, 1), colorFromHexString(QStringLiteral("#E6E6E6"), 1));
}

void MyCell::setModel(const MyModel &model)
{
    m_model = model;
    m_titleLabel->setText(model.title);
    const qreal titleWidth = QFontMetricsF(m_titleLabel->font()).horizontalAdvance(model.title) + 4;
    LayoutPin::appKitFrame(m_titleLabel, QRectF(41, 12, titleWidth, 22));
    m_contentLabel->setText(model.content);
    // The content (the website's address) runs up to the arrow and keeps its
    // whole text: a long one is drawn smaller until it fits.
    const qreal contentX = 41 + titleWidth + 10;
    const qreal room = kArrowX - 6 - contentX;
    m_contentLabel->setFont(fittingFont(model.content, room));
    LayoutPin::appKitFrame(m_contentLabel, QRectF(contentX, 12, room, 22));
    m_imageView->setPixmap(ImageAssets::named(model.image));
}

void MyCell::onClick()
{
    if (m_model.action)
        m_model.action();
}

MyBackView::MyBackView(QWidget *parent) : QWidget(parent)
{
    resize(375, int(kHeight));
    setupUI();
}

MyBackView::~MyBackView()
{
    if (m_step)
        TimeSource::current().cancel(m_step);
}

void MyBackView::setupUI()
{
    m_tableView = new QWidget(this);
    m_tableView->setObjectName(QStringLiteral("myTable"));
    LayoutPin::appKitFrame(m_tableView, QRectF(0, 0, 375, kHeight - 232));
    m_rows = new QVBoxLayout(m_tableView);
    m_rows->setContentsMargins(0, 0, 0, 0);
    m_rows->setSpacing(0);
    m_rows->addStretch(1);

    m_dataList = {
        {Localized::text(kTexts, "重置密码"), QString(), QStringLiteral("xwreset"),
         [] {
             if (signedIn()) {
                 present(new ForgetPasswordVC);
                 return;
             }
             LoginManager::shared().setMyAction([] { present(new ForgetPasswordVC); });
             present(new CodeLoginVC);
         }},
        {Localized::text(kTexts, "官网地址"), RemoteConfigManager::shared().model().official_website, QStringLiteral("xwwebsite"),
         [] { UrlOpener::open(RemoteConfigManager::shared().model().official_website); }},
        {Localized::text(kTexts, "常见问题"), QString(), QStringLiteral("xwqa"),
         [] { present(AccountLinks::make(AccountLinks::Page::Questions)); }},
        {Localized::text(kTexts, "问题反馈"), QString(), QStringLiteral("xwfeedback"),
         [] { present(AccountLinks::make(AccountLinks::Page::Feedback)); }},
    };
    reloadTable();

    // The white strip behind the banner and the account box stays under the
    // link rows, so the first row ("重置密码") is never covered.
    AccountWidgets::colorView(this, QRectF(0, 349, 375, 254), Qt::white)->stackUnder(m_tableView);
    m_imageView = AccountWidgets::imageView(this, QRectF(0, 399, 375, 155), QString());
    m_imageView->setAttribute(Qt::WA_TransparentForMouseEvents, false);
    auto *imageButton = new FlatButton(m_imageView);
    imageButton->applyFlatStyle();
    imageButton->setLayerBackgroundColor(Qt::transparent);
    imageButton->setText(QString());
    LayoutPin::fill(imageButton);
    connect(imageButton, &QPushButton::clicked, this, &MyBackView::onClickImage);

    auto *box = new LayerView(this);
    box->setLayerBackgroundColor(colorFromHexString(QStringLiteral("#FAFAFA"), 1));
    box->setCornerRadius(4.5);
    LayoutPin::appKitFrame(box, QRectF(15, 371, 345, 46));
    m_accLabel = plainLabel(box, colorFromHexString(QStringLiteral("#333333"), 1), 16);
    LayoutPin::appKitFrame(m_accLabel, QRectF(15, 11, 240, 24));
    m_switchButton = new FlatButton(box);
    m_switchButton->applyFlatStyle();
    m_switchButton->setLayerBackgroundColor(Qt::transparent);
    m_switchButton->setFlatTitle(QString(), colorFromHexString(QStringLiteral("#333333"), 1), AppFont::system(12));
    m_switchButton->setCornerRadius(11);
    m_switchButton->setLayerBorder(themeColor(), 1);
    m_switchButton->setCursor(Qt::PointingHandCursor);
    LayoutPin::appKitFrame(m_switchButton, QRectF(345 - 15 - 64, 12, 64, 22));
    connect(m_switchButton, &QPushButton::clicked, this, &MyBackView::onClickLogin);

    auto *bar = AccountWidgets::colorView(this, QRectF(0, 554, 375, 49), themeColor());
    auto *message = plainLabel(bar, lightTextColor(), 18, Qt::AlignHCenter);
    message->setText(Localized::text(kTexts, "消息"));
    LayoutPin::appKitFrame(message, QRectF(137, 13, 100, 24));

    auto &center = NotificationCenter::defaultCenter();
    const QPointer<MyBackView> self(this);
    center.addObserver(NotificationName::LoginSuccess(), this, [self](const Notification &) {
        if (self)
            self->refresh();
        std::printf("LoginSuccess\n");
    });
    center.addObserver(NotificationName::kLoginOutSuccess(), this, [self](const Notification &) {
        if (self)
            self->refresh();
        std::printf("LoginOutSuccess\n");
    });
    center.addObserver(NotificationName::remoteConfig(), this, [self](const Notification &) {
        if (self)
            self->refresh();
    });
    refresh();
}

QList<MyCell *> MyBackView::cells() const
{
    return m_tableView->findChildren<MyCell *>(Qt::FindDirectChildrenOnly);
}

void MyBackView::reloadTable()
{
    for (MyCell *cell : cells())
        delete cell;
    int row = 0;
    for (const MyModel &model : m_dataList) {
        std::printf("%d\n", row);
        auto *cell = new MyCell(m_tableView);
        cell->setModel(model);
        m_rows->insertWidget(row++, cell);
    }
    std::fflush(stdout);
}

void MyBackView::refresh()
{
    m_accLabel->setText(Localized::text(kTexts, "账号信息 ") + LoginManager::shared().model().phone);
    m_switchButton->setText(Localized::text(kTexts, signedIn() ? "退出" : "登录"));
    m_dataList[1].content = RemoteConfigManager::shared().model().official_website;
    reloadTable();
    // A refresh restarts the rotation: one cycle runs at a time.
    if (m_step)
        TimeSource::current().cancel(m_step);
    m_step = 0;
    rotateAd();
}

std::vector<ADModel> MyBackView::accountAds() const
{
    std::vector<ADModel> ads;
    for (const ADModel &ad : RemoteConfigManager::shared().adModel())
        if (ad.type == QLatin1String("8"))
            ads.push_back(ad);
    return ads;
}

ADModel MyBackView::currentAd() const
{
    const std::vector<ADModel> ads = accountAds();
    if (m_index < int(ads.size()))
        return ads[size_t(m_index)];
    if (ads.empty())
        return ADModel();
    return ads.front();
}

void MyBackView::rotateAd()
{
    if (m_index >= int(accountAds().size()))
        m_index = 0;
    showAdImage();
    // The banner turns only while it can be seen: a view that is not on
    // screen (the main page keeps one it never shows) runs no timer and
    // loads no further pictures. Showing the view starts the turn again.
    if (!isVisible())
        return;
    const QPointer<MyBackView> self(this);
    m_step = TimeSource::current().schedule(kRotationMs, this, [self] {
        if (!self)
            return;
        self->m_step = 0;
        ++self->m_index;
        self->rotateAd();
    });
}

void MyBackView::showAdImage()
{
    const QString address = currentAd().img_url;
    if (m_shownImage && *m_shownImage == address)
        return;
    m_shownImage = address;
    // The client's image cache: each picture is downloaded once.
    AccountLinks::showImage(m_imageView, address);
}

void MyBackView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!m_step)
        rotateAd();
}

void MyBackView::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    if (m_step)
        TimeSource::current().cancel(m_step);
    m_step = 0;
}

void MyBackView::openAd()
{
    UrlOpener::open(currentAd().target_url);
}

void MyBackView::onClickImage()
{
    openAd();
}

void MyBackView::onClickLogin()
{
    if (signedIn()) {
        auto *box = new MessageBoxVC;
        box->hintStr = Localized::text(kTexts, "确定要退出账号么?");
        box->ensureAction = [] { LoginManager::shared().logout(); };
        box->show(false, true);
        return;
    }
    present(new CodeLoginVC);
}
