#include "InviteVC.h"

#include <QApplication>
#include <QClipboard>
#include <QFileDialog>
#include <QLabel>
#include <QPointer>
#include <QTimer>

#include "AppFont.h"
#include "Colors.h"
#include "ContentSupport.h"
#include "FlatButton.h"
#include "HtmlLabel.h"
#include "ImageAssets.h"
#include "InviteLogModel.h"
#include "LayerView.h"
#include "LayoutPin.h"
#include "LoginManager.h"
#include "RemoteConfigManager.h"
#include "ServiceHosts.h"
#include "VQNetWork.h"
#include "base/StringHelper.h"

namespace {
// The translation context of the texts written in this file.
constexpr const char *kTexts = "InviteVC";
} // namespace

using namespace content;

namespace {

QString inviteCode()
{
    return LoginManager::shared().userModel().invite_code;
}

} // namespace

ZKInviteVC::ZKInviteVC(QObject *parent) : BaseVC(parent)
{
    installTexts();
    chooseSavePath = [] {
        return QFileDialog::getSaveFileName(nullptr, QString(), QStringLiteral("invite.png"),
                                            QStringLiteral("PNG (*.png)"));
    };
}

QString ZKInviteVC::invitationLink()
{
    const QString code = inviteCode();
    if (code.isEmpty())
        return QString();
    return serviceWebSite() + QStringLiteral("/invite?code=") + QString::fromLatin1(QUrl::toPercentEncoding(code));
}

QWidget *ZKInviteVC::loadView()
{
    auto *v = new QWidget;
    v->resize(540, 410);
    return v;
}

void ZKInviteVC::viewDidLoad()
{
    BaseVC::viewDidLoad();
    myWidth = 540;
    myHeight = 410;
    view()->setAttribute(Qt::WA_StyledBackground, true);
    view()->setObjectName(QStringLiteral("invitePage"));
    view()->setStyleSheet(QStringLiteral("#invitePage { background: transparent; }"));
    setupUI();
    requestCounts();
}

void ZKInviteVC::setupUI()
{
    QWidget *page = view();
    auto *dim = new LayerView(page);
    dim->setLayerBackgroundColor(overlayBackgroundColor());
    LayoutPin::fill(dim);
    auto *back = new LayerView(page);
    back->setLayerBackgroundColor(hex("#1D1E3E"));
    back->setGeometry(68, 14, 460, 382);
    FlatButton *backButton = addBackButton();
    LayoutPin::appKitFrame(backButton, QRectF(4, 410 - 8 - 30, 60, 30));
    const QColor text = hex("#C4CAD1");
    auto *title = flatButton(back, Localized::text(kTexts, "邀请有礼"), text, 22, Qt::AlignHCenter);
    title->setFont(AppFont::boldSystem(22));
    title->setFlatTitle(Localized::text(kTexts, "邀请有礼"), text, AppFont::boldSystem(22), Qt::AlignHCenter);
    title->setGeometry(0, 10, 460, 30);
    auto panel = [&](int y, int h) {
        auto *p = new LayerView(back);
        p->setLayerBackgroundColor(hex("#26294A"));
        p->setGeometry(20, y, 420, h);
        return p;
    };
    m_count = flatButton(panel(50, 36), Localized::text(kTexts, "邀请人数"), text, 13);
    m_count->setObjectName(QStringLiteral("inviteCount"));
    m_count->setGeometry(20, 8, 380, 20);
    m_days = flatButton(panel(94, 36), Localized::text(kTexts, "已获天数"), text, 13);
    m_days->setObjectName(QStringLiteral("inviteDays"));
    m_days->setGeometry(20, 8, 380, 20);
    auto *rules = new QLabel(back);
    rules->setTextFormat(Qt::PlainText);
    rules->setWordWrap(true);
    rules->setFont(AppFont::system(11));
    rules->setStyleSheet(QStringLiteral("color: #C4CAD1; background: transparent;"));
    rules->setText(Localized::text(kTexts, "活动规则:\n邀请好友下载注册，成功后可获得2天的VIP会员奖励邀请多多，奖励多多"));
    rules->setGeometry(20, 132, 420, 52);
    LayerView *qrPanel = panel(188, 186);
    auto *caption = flatButton(qrPanel, Localized::text(kTexts, "专属二维码"), text, 12, Qt::AlignHCenter);
    caption->setGeometry(110, 104, 200, 18);
    m_code = new QLabel(qrPanel);
    m_code->setObjectName(QStringLiteral("inviteCode"));
    m_code->setScaledContents(true);
    m_code->setGeometry(162, 8, 95, 95);
    m_code->setPixmap(ImageAssets::named(QStringLiteral("qr_android")));
    m_save = flatButton(qrPanel, Localized::text(kTexts, "保存到本地"), Qt::white, 12, Qt::AlignHCenter, actionBlueColor());
    m_save->setObjectName(QStringLiteral("inviteSave"));
    m_save->setGeometry(100, 140, 100, 26);
    connect(m_save, &QPushButton::clicked, this, &ZKInviteVC::onClickSave);
    m_copy = flatButton(qrPanel, Localized::text(kTexts, "复制链接"), Qt::white, 12, Qt::AlignHCenter, hex("#EFBE7A"));
    m_copy->setObjectName(QStringLiteral("inviteCopy"));
    m_copy->setGeometry(220, 140, 100, 26);
    connect(m_copy, &QPushButton::clicked, this, &ZKInviteVC::onClickCopy);
    // No code, no link to copy.
    m_copy->setEnabled(!invitationLink().isEmpty());
}

void ZKInviteVC::requestCounts()
{
    QPointer<ZKInviteVC> self(this);
    VQNetWork::shared().sendRequest<InviteLogListModel>(
        apiURL("mac/User/InviteLog"), VQNetWork::Method::Post, {},
        [self](const NetworkResult<InviteLogListModel> &result) {
            if (!self || !result.isObject())
                return;
            qint64 seconds = 0;
            for (const InviteLogModel &m : result.object.list)
                if (m.status != QLatin1String("0"))
                    seconds += qMax<qint64>(0, StringHelper::integerValue(m.reward_times));
            self->m_count->setText(Localized::text(kTexts, "邀请人数") + QStringLiteral("  ") +
                                   QString::number(result.object.list.size()));
            self->m_days->setText(Localized::text(kTexts, "已获天数") + QStringLiteral("  ") + QString::number(seconds / 86400));
        });
}

void ZKInviteVC::onClickSave()
{
    const QString path = chooseSavePath ? chooseSavePath() : QString();
    if (path.isEmpty())
        return;
    if (m_code->pixmap().save(path, "PNG"))
        showText(Localized::text(kTexts, "已保存到本地"), nullptr, true);
    else
        showText(Localized::text(kTexts, "保存失败"), nullptr, true);
}

void ZKInviteVC::onClickCopy()
{
    const QString link = invitationLink();
    if (link.isEmpty())
        return;
    QApplication::clipboard()->setText(link);
    showText(Localized::text(kTexts, "邀请链接已成功复制到剪贴板，赶快去分享吧！"), nullptr, true);
}

void ZKInviteVC::onClickClose()
{
    dismiss(false);
}

InviteVC::InviteVC(QObject *parent) : BaseVC(parent)
{
    installTexts();
}

void InviteVC::viewDidLoad()
{
    BaseVC::viewDidLoad();
    myWidth = 181;
    myHeight = 230;
    setupUI();
}

void InviteVC::setupUI()
{
    QWidget *page = view();
    auto *header = new LayerView(page);
    header->setLayerBackgroundColor(hex("#F9F9F9"));
    header->setGeometry(1, 1, 179, 25);
    auto *title = flatButton(header, Localized::text(kTexts, "邀请好友"), hex("#333333"), 8, Qt::AlignHCenter);
    title->setGeometry(30, 2, 120, 20);
    connect(closeMark(header), &QPushButton::clicked, this, &InviteVC::onClickClose);
    auto *box = new LayerView(page);
    box->setLayerBackgroundColor(hex("#CAC9DE"));
    box->setGeometry(5, 33, 121, 17);
    const QString code = inviteCode();
    m_codeLabel = flatButton(box, code, hex("#333333"), 8);
    m_codeLabel->setObjectName(QStringLiteral("inviteCodeLabel"));
    m_codeLabel->setGeometry(10, 0, 108, 17);
    m_copy = flatButton(page, Localized::text(kTexts, "复制"), Qt::white, 8, Qt::AlignHCenter, hex("#26294A"));
    m_copy->setObjectName(QStringLiteral("inviteCodeCopy"));
    m_copy->setGeometry(130, 33, 47, 17);
    m_copy->setEnabled(!code.isEmpty());
    connect(m_copy, &QPushButton::clicked, this, &InviteVC::onClickCopy);
    m_contentLabel = new HtmlLabel(8, hex("#333333"), page);
    m_contentLabel->setObjectName(QStringLiteral("inviteText"));
    m_contentLabel->setGeometry(5, 58, 171, 166);
    auto *border = new LayerView(page);
    border->setLayerBorder(hex("#304270"), 1);
    border->setAttribute(Qt::WA_TransparentForMouseEvents);
    LayoutPin::fill(border);
    loadContent();
}

void InviteVC::loadContent()
{
    // Read now, shown in a later turn of the main loop.
    const QString html = RemoteConfigManager::shared().model().ad_tip_btn_url;
    QPointer<InviteVC> self(this);
    QTimer::singleShot(0, this, [self, html] {
        if (self)
            self->applyContent(html);
    });
}

void InviteVC::applyContent(const QString &html)
{
    m_contentLabel->setFragment(html);
}

void InviteVC::onClickCopy()
{
    const QString code = inviteCode();
    if (code.isEmpty())
        return;
    QApplication::clipboard()->clear();
    QApplication::clipboard()->setText(code);
    showText(Localized::text(kTexts, "复制成功"), view(), false);
}

void InviteVC::onClickClose()
{
    dismiss(false);
}
