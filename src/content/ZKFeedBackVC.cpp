#include "ZKFeedBackVC.h"

#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>

#include "AppFont.h"
#include "Colors.h"
#include "ContentReply.h"
#include "ContentSupport.h"
#include "FlatButton.h"
#include "ImageAssets.h"
#include "LayerView.h"
#include "LayoutPin.h"
#include "LoginManager.h"
#include "PictureDecoder.h"
#include "PictureUpload.h"
#include "PresentationHost.h"
#include "VQNetWork.h"
#include "WebVC.h"

namespace {
// The translation context of the texts written in this file.
constexpr const char *kTexts = "ZKFeedBackVC";
} // namespace

using namespace content;

namespace {

constexpr qreal kBorderWidth = 0.3;

FlatButton *tabButton(QWidget *parent, const char *title)
{
    auto *b = flatButton(parent, Localized::text(kTexts, title), hex("#C1C5C8"), 14, Qt::AlignHCenter);
    b->setLayerBorder(hex("#C4CAD1"), kBorderWidth);
    return b;
}

} // namespace

ZKFeedBackVC::ZKFeedBackVC(QObject *parent) : BaseVC(parent)
{
    installTexts();
    m_web = new ZKWebVC(apiURL("mac/Index/Index"), this);
    m_web->action = [](const QString &) {};
    m_upload = new PictureUpload(this);
    chooseFile = [] {
        return QFileDialog::getOpenFileName(PresentationHost::mainView(), QString(), QString(),
                                            QStringLiteral("Images (*.png *.jpg *.jpeg)"));
    };
}

QString ZKFeedBackVC::filePath() const
{
    return m_upload->filePath();
}

QWidget *ZKFeedBackVC::loadView()
{
    auto *v = new QWidget;
    v->resize(540, 410);
    return v;
}

void ZKFeedBackVC::viewDidLoad()
{
    BaseVC::viewDidLoad();
    myWidth = 540;
    myHeight = 410;
    setupUI();
}

void ZKFeedBackVC::setupUI()
{
    QWidget *page = view();
    page->setAttribute(Qt::WA_StyledBackground, true);
    page->setObjectName(QStringLiteral("reportPage"));
    page->setStyleSheet(QStringLiteral("#reportPage { background: transparent; }"));
    auto *dim = new LayerView(page);
    dim->setLayerBackgroundColor(overlayBackgroundColor());
    LayoutPin::fill(dim);
    auto *back = new LayerView(page);
    back->setLayerBackgroundColor(hex("#1D1E3E"));
    back->setGeometry(68, 14, 460, 382);
    m_backView = back;
    FlatButton *close = addBackButton();
    LayoutPin::appKitFrame(close, QRectF(4, 410 - 8 - 30, 60, 30));

    m_feedbackButton = tabButton(back, "问题反馈");
    m_feedbackButton->setGeometry(30, 10, 200, 30);
    connect(m_feedbackButton, &QPushButton::clicked, this, &ZKFeedBackVC::onClickFeedback);
    m_answerButton = tabButton(back, "问题回复");
    m_answerButton->setGeometry(230, 10, 200, 30);
    connect(m_answerButton, &QPushButton::clicked, this, &ZKFeedBackVC::onClickAnswer);

    auto *feedback = new LayerView(back);
    feedback->setLayerBackgroundColor(hex("#1D1E3E"));
    feedback->setGeometry(0, 50, 460, 332);
    m_feedbackView = feedback;
    auto *answer = new LayerView(back);
    answer->setLayerBackgroundColor(hex("#1D1E3E"));
    answer->setGeometry(0, 50, 460, 332);
    m_answerView = answer;

    auto *heading = flatButton(feedback, Localized::text(kTexts, "常见问题"), hex("#C4CAD1"), 13);
    heading->setGeometry(20, 4, 200, 20);
    const char *types[] = {"其他问题", "连接问题", "充值问题"};
    void (ZKFeedBackVC::*actions[])() = {&ZKFeedBackVC::onClickType0, &ZKFeedBackVC::onClickType1,
                                         &ZKFeedBackVC::onClickType2};
    for (int i = 0; i < 3; ++i) {
        m_typeButtons[i] = tabButton(feedback, types[i]);
        m_typeButtons[i]->setObjectName(QStringLiteral("type%1").arg(i));
        m_typeButtons[i]->setGeometry(20 + i * 145, 28, 130, 30);
        connect(m_typeButtons[i], &QPushButton::clicked, this, actions[i]);
    }
    auto *detail = flatButton(feedback, Localized::text(kTexts, "详细描述"), hex("#C4CAD1"), 13);
    detail->setGeometry(20, 70, 200, 20);
    auto *strip = new LayerView(feedback);
    strip->setLayerBackgroundColor(hex("#424771"));
    strip->setGeometry(20, 94, 420, 7);
    m_textView = new QLineEdit(feedback);
    m_textView->setObjectName(QStringLiteral("reportText"));
    m_textView->setFrame(false);
    m_textView->setFont(AppFont::system(14));
    m_textView->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_textView->setPlaceholderText(QStringLiteral("  ") + Localized::text(kTexts, "请输入您要反馈的内容..."));
    // Typed text white, the placeholder #C4CAD1 at 42 %, on #424771.
    m_textView->setStyleSheet(QStringLiteral("QLineEdit { color: white; background: #424771; border: none; }"));
    QPalette palette = m_textView->palette();
    QColor placeholder = hex("#C4CAD1");
    placeholder.setAlphaF(0.42);
    palette.setColor(QPalette::PlaceholderText, placeholder);
    m_textView->setPalette(palette);
    m_textView->setGeometry(20, 101, 420, 81);

    m_pickButton = flatButton(feedback, QString(), hex("#798085"), 8, Qt::AlignHCenter, hex("#424771"));
    m_pickButton->setObjectName(QStringLiteral("pickPicture"));
    m_pickButton->setGeometry(20, 192, 37, 36);
    connect(m_pickButton, &QPushButton::clicked, this, &ZKFeedBackVC::onClickPickFile);
    m_image = new QLabel(m_pickButton);
    m_image->setScaledContents(true);
    m_image->setPixmap(ImageAssets::named(QStringLiteral("zkPickup")));
    m_image->setGeometry(8, 9, 20, 17);
    m_image->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_pickedImage = new QLabel(m_pickButton);
    m_pickedImage->setObjectName(QStringLiteral("pickedPicture"));
    m_pickedImage->setScaledContents(true);
    m_pickedImage->setGeometry(0, 0, 37, 36);
    m_pickedImage->hide();
    m_delete = flatButton(m_pickedImage, QString(), Qt::transparent, 8, Qt::AlignHCenter, Qt::red);
    m_delete->setObjectName(QStringLiteral("deletePicture"));
    m_delete->setImage(ImageAssets::named(QStringLiteral("zkClose")));
    m_delete->setGeometry(27, 0, 10, 10);
    connect(m_delete, &QPushButton::clicked, this, &ZKFeedBackVC::onClickDelete);

    m_submit = flatButton(feedback, Localized::text(kTexts, "提交"), Qt::white, 14, Qt::AlignHCenter, actionBlueColor());
    m_submit->setObjectName(QStringLiteral("reportSubmit"));
    m_submit->setGeometry(120, 262, 221, 39);
    connect(m_submit, &QPushButton::clicked, this, &ZKFeedBackVC::onClickEnsure);

    auto *replies = new QWidget(answer);
    LayoutPin::fill(replies, QMarginsF(20, 10, 20, 10));
    m_web->setIsHideNavBar(true);
    m_web->push(replies);

    connect(m_upload, &PictureUpload::settled, this, [this](bool ok, const QString &message) {
        if (ok || message.isEmpty())
            return;
        onClickDelete();
        showText(message, view(), true);
    });
    refreshSelection();
}

void ZKFeedBackVC::refreshSelection()
{
    FlatButton *all[] = {m_feedbackButton, m_answerButton, m_typeButtons[0], m_typeButtons[1], m_typeButtons[2]};
    for (FlatButton *b : all) {
        b->setLayerBackgroundColor(Qt::transparent);
        b->setLayerBorder(hex("#C4CAD1"), kBorderWidth);
    }
    m_feedbackView->hide();
    m_answerView->hide();
    FlatButton *tab = isSelectFeedback ? m_feedbackButton : m_answerButton;
    tab->setLayerBackgroundColor(actionBlueColor());
    tab->setLayerBorder(hex("#C4CAD1"), 0);
    (isSelectFeedback ? m_feedbackView : m_answerView)->show();
    if (selectNumber >= 0 && selectNumber <= 2) {
        m_typeButtons[selectNumber]->setLayerBackgroundColor(hex("#424771"));
        m_typeButtons[selectNumber]->setLayerBorder(hex("#C4CAD1"), 0);
    }
}

void ZKFeedBackVC::onClickFeedback()
{
    isSelectFeedback = true;
    refreshSelection();
}

void ZKFeedBackVC::onClickAnswer()
{
    isSelectFeedback = false;
    refreshSelection();
}

void ZKFeedBackVC::onClickType0()
{
    selectNumber = 0;
    refreshSelection();
}

void ZKFeedBackVC::onClickType1()
{
    selectNumber = 1;
    refreshSelection();
}

void ZKFeedBackVC::onClickType2()
{
    selectNumber = 2;
    refreshSelection();
}

void ZKFeedBackVC::onClickPickFile()
{
    if (!PresentationHost::mainView() || !chooseFile)
        return;
    const QString path = chooseFile();
    if (!path.isEmpty())
        choosePicture(path);
}

void ZKFeedBackVC::choosePicture(const QString &path)
{
    const std::optional<QByteArray> bytes = readPictureFile(path);
    if (!bytes)
        return;
    // Read as a raster picture at the preview's size: whatever the file
    // holds, nothing it names is opened.
    const PictureFit fit{m_pickedImage->size(), Qt::IgnoreAspectRatio, m_pickedImage->devicePixelRatioF()};
    m_pickedImage->setPixmap(QPixmap::fromImage(PictureDecoder(*bytes).read(fit)));
    m_pickedImage->show();
    m_image->hide();
    m_upload->start(*bytes);
}

void ZKFeedBackVC::onClickDelete()
{
    m_image->show();
    m_pickedImage->hide();
    m_upload->clear();
}

void ZKFeedBackVC::onClickEnsure()
{
    if (!m_submit->isEnabled())
        return; // one submit at a time
    m_upload->sendWhenSettled(m_submit, [this] { submit(); });
}

void ZKFeedBackVC::submit()
{
    const QVariantMap parameters = {
        {QStringLiteral("phone"), LoginManager::shared().model().phone},
        {QStringLiteral("desc"), m_textView->text()},
        {QStringLiteral("image_url"), m_upload->filePath()},
        {QStringLiteral("type"), selectNumber},
        {QStringLiteral("endpoint"), QString()},
        {QStringLiteral("log"), QString()},
    };
    QPointer<ZKFeedBackVC> self(this);
    VQNetWork::shared().sendRequest<ContentReply>(
        apiURL("mac/Index/Index"), VQNetWork::Method::Post, parameters,
        [self](const NetworkResult<ContentReply> &result) {
            if (!self)
                return;
            self->m_submit->setEnabled(true);
            if (result.isObject()) {
                showText(Localized::text(kTexts, "提交成功"), nullptr, true);
                self->dismiss(false);
            } else if (result.isFailure()) {
                showFailure(result, self->view());
            }
        });
}

void ZKFeedBackVC::onClickClose()
{
    dismiss(false);
}

void ZKFeedBackVC::onClickPhone()
{
    dismiss(false);
}
