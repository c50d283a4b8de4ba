#include "FeedbackVC.h"

#include <QFileDialog>
#include <QLabel>
#include <QPointer>
#include <QRadioButton>
#include <QTextBoundaryFinder>


#include "AppFont.h"
#include "BaseResponse.h"
#include "ChangeTextArea.h"
#include "ChangeTextField.h"
#include "ContentReply.h"
#include "ContentSupport.h"
#include "DragButton.h"
#include "FlatButton.h"
#include "ImageAssets.h"
#include "LayerView.h"
#include "ContentTexts.h"
#include "LoginGuard.h"
#include "PictureDecoder.h"
#include "PictureUpload.h"
#include "PresentationHost.h"
#include "VQNetWork.h"
#include "WebVC.h"
#include "base/TimeSource.h"

namespace {
// The translation context of the texts written in this file.
constexpr const char *kTexts = "FeedbackVC";
} // namespace

using namespace content;

namespace {

QString t(const char *key)
{
    return Localized::string(key, ContentTexts::kFeedbackTable);
}

// The first n characters as the user sees them.
QString firstCharacters(const QString &text, int n, int *count)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int seen = 0;
    qsizetype cut = text.size();
    while (finder.toNextBoundary() != -1) {
        ++seen;
        if (seen == n)
            cut = finder.position();
    }
    *count = seen;
    return seen > n ? text.left(cut) : text;
}

QRadioButton *radioButton(QWidget *parent, const char *key)
{
    auto *r = new QRadioButton(t(key), parent);
    r->setFont(AppFont::named(QStringLiteral("PingFangSC-Regular"), 12));
    r->setStyleSheet(QStringLiteral("QRadioButton { color: #D1D1D1; }"));
    return r;
}

template <typename Field>
Field *inputField(QWidget *parent, const char *placeholderKey)
{
    auto *f = new Field(parent);
    f->setFont(AppFont::named(QStringLiteral("PingFangSC-Regular"), 11));
    f->setPlaceholderText(t(placeholderKey));
    f->setAttribute(Qt::WA_MacShowFocusRect, false);
    f->setStyleSheet(QStringLiteral("%1 { color: #D1D1D1; background: #304270; border: none; padding: 0 4px; }")
                         .arg(QString::fromLatin1(Field::staticMetaObject.className())));
    return f;
}


} // namespace

std::optional<FeedbackVC::TabType> FeedbackVC::tabType(int raw)
{
    if (raw == int(TabType::q) || raw == int(TabType::a))
        return TabType(raw);
    return std::nullopt;
}

std::optional<FeedbackVC::FeedbackType> FeedbackVC::feedbackType(int raw)
{
    if (raw >= 0 && raw <= 2)
        return FeedbackType(raw);
    return std::nullopt;
}

FeedbackVC::FeedbackVC(QObject *parent) : BaseVC(parent)
{
    installTexts();
    m_aVC = new WebVC(apiURL("mac/Index/Index"), this);
    m_upload = new PictureUpload(this);
    chooseFiles = [] {
        const QString path = QFileDialog::getOpenFileName(nullptr, QString(), QString(),
                                                          QStringLiteral("Images (*.png *.jpg *.jpeg)"));
        return path.isEmpty() ? QList<QUrl>() : QList<QUrl>{QUrl::fromLocalFile(path)};
    };
}

QRadioButton *FeedbackVC::radio(FeedbackType type) const
{
    switch (type) {
    case FeedbackType::other: return m_otherRadio;
    case FeedbackType::connect: return m_connectRadio;
    case FeedbackType::pay: return m_payRadio;
    }
    return nullptr;
}

void FeedbackVC::viewDidLoad()
{
    BaseVC::viewDidLoad();
    setupUI();
    m_feedbackTF->textDidChangeClosure = [this](const QString &text) { textChanged(text); };
    selectTab(TabType::q);
}

void FeedbackVC::setupUI()
{
    QWidget *page = view();
    page->setAttribute(Qt::WA_StyledBackground, true);
    // The page's texts are light: it is drawn dark, like the main window.
    if (auto *layer = qobject_cast<LayerView *>(page))
        layer->setLayerBackgroundColor(hex("#26294A"));
    const QFont tabFont = AppFont::named(QStringLiteral("PingFangSC-Regular"), 13);
    m_qBtn = flatButton(page, t("q_feedback"), hex("#26294A"), 13, Qt::AlignLeft);
    m_qBtn->setObjectName(QStringLiteral("qBtn"));
    m_qBtn->setGeometry(64, 20, 80, 20);
    connect(m_qBtn, &QPushButton::clicked, this, [this] { tabBtnDidClick(m_qBtn); });
    auto *divider = new LayerView(page);
    divider->setLayerBackgroundColor(hex("#D8D8D8"));
    divider->setGeometry(156, 23, 1, 14);
    m_aBtn = flatButton(page, t("a_feedback"), hex("#D1D1D1"), 13, Qt::AlignLeft);
    m_aBtn->setObjectName(QStringLiteral("aBtn"));
    m_aBtn->setGeometry(169, 20, 80, 20);
    connect(m_aBtn, &QPushButton::clicked, this, [this] { tabBtnDidClick(m_aBtn); });

    m_qView = new QWidget(page);
    m_qView->setGeometry(0, 54, 375, 306);
    m_answers = new QWidget(page);
    m_answers->setObjectName(QStringLiteral("answersArea"));
    m_answers->setGeometry(0, 54, 375, 306);
    m_aVC->setIsHideNavBar(true);
    m_aVC->view()->setParent(m_answers);
    m_aVC->view()->setGeometry(0, 0, 375, 306);
    m_answers->hide();

    auto *heading = flatButton(m_qView, t("Selection feedback type"), Qt::white, 10);
    heading->setGeometry(64, 0, 124, 16);
    m_connectRadio = radioButton(m_qView, "connect_question");
    m_payRadio = radioButton(m_qView, "purchase_question");
    m_otherRadio = radioButton(m_qView, "other_question");
    m_connectRadio->setGeometry(64, 22, 84, 17);
    m_payRadio->setGeometry(152, 22, 84, 17);
    m_otherRadio->setGeometry(240, 22, 84, 17);
    m_connectRadio->setChecked(true);
    for (QRadioButton *r : {m_connectRadio, m_payRadio, m_otherRadio})
        connect(r, &QRadioButton::clicked, this, [this, r] { questionRadioDidClick(r); });
    m_feedbackTF = inputField<ChangeTextArea>(m_qView, "feedback_placeholder");
    m_feedbackTF->setObjectName(QStringLiteral("feedbackTF"));
    m_feedbackTF->setGeometry(64, 47, 247, 140);
    m_charCountLab = new QLabel(QStringLiteral("500"), m_qView);
    m_charCountLab->setObjectName(QStringLiteral("charCount"));
    m_charCountLab->setFont(AppFont::named(QStringLiteral("PingFangSC-Regular"), 10));
    m_charCountLab->setStyleSheet(QStringLiteral("color: white; background: transparent;"));
    m_charCountLab->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_charCountLab->setGeometry(279, 171, 30, 16);
    m_telTF = inputField<ChangeTextField>(m_qView, "feedback_tel_placeholder");
    m_telTF->setObjectName(QStringLiteral("telTF"));
    m_telTF->setGeometry(64, 192, 247, 22);
    QWidget::setTabOrder(m_feedbackTF, m_telTF);
    m_picBtn = new DragButton(m_qView);
    m_picBtn->setObjectName(QStringLiteral("picBtn"));
    m_picBtn->applyFlatStyle();
    m_picBtn->setLayerBackgroundColor(Qt::transparent);
    m_picBtn->setLayerBorder(hex("#D7D7D7"), 0.5);
    m_picBtn->setImage(ImageAssets::named(QStringLiteral("add_picture")));
    m_picBtn->setGeometry(64, 219, 60, 60);
    connect(m_picBtn, &QPushButton::clicked, this, &FeedbackVC::picBtnDidClick);
    m_picBtn->dragComplete = [this](const std::optional<QList<QUrl>> &urls) {
        // A dropped file counts when the open panel would have offered it.
        if (urls && !urls->isEmpty() && isPickablePicture(urls->first().toLocalFile()))
            showPicture({urls->first()});
    };
    m_sendBtn = flatButton(m_qView, t("send"), Qt::white, 12, Qt::AlignHCenter, hex("#1473E6"));
    m_sendBtn->setObjectName(QStringLiteral("sendBtn"));
    m_sendBtn->setCornerRadius(12);
    m_sendBtn->setGeometry(223, 242, 88, 24);
    connect(m_sendBtn, &QPushButton::clicked, this, &FeedbackVC::sendItemDidClick);
    m_cancelBtn = flatButton(m_qView, t("cancel"), hex("#D1D1D1"), 12, Qt::AlignHCenter, hex("#26294A"));
    m_cancelBtn->setObjectName(QStringLiteral("cancelBtn"));
    m_cancelBtn->setLayerBorder(hex("#798085"), 1);
    m_cancelBtn->setCornerRadius(12);
    m_cancelBtn->setGeometry(131, 242, 84, 24);
    connect(m_cancelBtn, &QPushButton::clicked, this, &FeedbackVC::cancelItemDidClick);
    connect(m_upload, &PictureUpload::settled, this, [this](bool ok, const QString &message) {
        if (ok) {
            uploadModel = UploadImageModel{m_upload->filePath()};
        } else if (!message.isEmpty()) {
            m_picBtn->setImage(ImageAssets::named(QStringLiteral("add_picture")));
            showText(message, view(), true);
        }
    });
}

void FeedbackVC::selectTab(TabType tab)
{
    currentType = tab;
    m_qBtn->setTitleColor(tab == TabType::q ? Qt::white : hex("#D1D1D1"));
    m_aBtn->setTitleColor(tab == TabType::a ? Qt::white : hex("#D1D1D1"));
    m_qView->setVisible(tab == TabType::q);
    m_answers->setVisible(tab == TabType::a);
}

void FeedbackVC::tabBtnDidClick(FlatButton *sender)
{
    const int tag = sender == m_qBtn ? int(TabType::q) : sender == m_aBtn ? int(TabType::a) : -1;
    if (LoginGuard::userPresent() && tag == int(currentType))
        return;
    if (sender == m_qBtn) {
        selectTab(TabType::q);
    } else if (sender == m_aBtn) {
        selectTab(TabType::a);
        if (checkNetworkAndLogin(true))
            loadAnswers();
    }
}

void FeedbackVC::loadAnswers()
{
    HUD *hud = (new HUD(QStringLiteral("正在请求...")))
                   ->show(Localized::text(kTexts, "正在请求..."), view(), HUD::UIStyle::load(), true, 1.5);
    QPointer<HUD> shown(hud);
    m_aVC->complete = [shown](const auto &) {
        if (shown)
            shown->dismiss();
    };
    m_aVC->loadURL();
}

void FeedbackVC::login()
{
    if (currentType == TabType::a)
        loadAnswers();
}

void FeedbackVC::questionRadioDidClick(QRadioButton *sender)
{
    if (sender == m_otherRadio)
        currentFeedbackType = FeedbackType::other;
    else if (sender == m_connectRadio)
        currentFeedbackType = FeedbackType::connect;
    else if (sender == m_payRadio)
        currentFeedbackType = FeedbackType::pay;
}

void FeedbackVC::picBtnDidClick()
{
    if (chooseFiles) {
        const QList<QUrl> urls = chooseFiles();
        if (!urls.isEmpty())
            showPicture(urls);
    }
}

void FeedbackVC::showPicture(const QList<QUrl> &urls)
{
    if (urls.isEmpty() || !urls.first().isLocalFile())
        return;
    const std::optional<QByteArray> bytes = readPictureFile(urls.first().toLocalFile());
    if (!bytes)
        return;
    // Read as a raster picture at the button's size: whatever the file
    // holds, nothing it names is opened.
    const PictureFit fit{m_picBtn->size(), Qt::IgnoreAspectRatio, m_picBtn->devicePixelRatioF()};
    m_picBtn->setImage(QPixmap::fromImage(PictureDecoder(*bytes).read(fit)));
    uploadModel.reset();
    m_upload->start(*bytes);
}

void FeedbackVC::textChanged(const QString &text)
{
    int count = 0;
    const QString kept = firstCharacters(text, maxStrCount, &count);
    if (count > maxStrCount) {
        m_feedbackTF->setText(kept);
        count = maxStrCount;
    }
    m_charCountLab->setText(QString::number(maxStrCount - count));
}

void FeedbackVC::sendItemDidClick()
{
    if (!m_sendBtn->isEnabled())
        return; // one send at a time
    if (m_feedbackTF->text().isEmpty()) { // white space counts as text
        showText(t("feedback content can not be empty"), view(), false);
        return;
    }
    m_upload->sendWhenSettled(m_sendBtn, [this] { send(); });
}

void FeedbackVC::send()
{
    HUD *hud = (new HUD(QStringLiteral("正在请求...")))
                   ->show(Localized::text(kTexts, "正在请求..."), nullptr, HUD::UIStyle::load(), true, 0);
    QPointer<HUD> shown(hud);
    const QVariantMap parameters = {
        {QStringLiteral("phone"), m_telTF->text()},
        {QStringLiteral("desc"), m_feedbackTF->text()},
        {QStringLiteral("image_url"), uploadModel ? uploadModel->filePath : QString()},
        {QStringLiteral("type"), QString::number(int(currentFeedbackType))},
        {QStringLiteral("log"), QString()},
    };
    QPointer<FeedbackVC> self(this);
    VQNetWork::shared().sendRequest<ContentReply>(
        apiURL("mac/Index/Index"), VQNetWork::Method::Post, parameters,
        [self, shown](const NetworkResult<ContentReply> &result) {
            if (self)
                self->m_sendBtn->setEnabled(true);
            const QString message = result.envelope ? result.envelope->msg : QString();
            if (result.isArray()) {
                content::traceLine(QStringLiteral("--feedBack: SuccessArray-->") + message);
                if (shown)
                    shown->dismiss(); // the request is over: no progress left to show
                return;
            }
            content::traceLine((result.isObject() ? QStringLiteral("feedBack: success: ") : QStringLiteral("feedBack: fail: ")) +
                  message);
            if (!shown)
                return;
            if (result.isObject()) {
                shown->setMessage(t("feedback success"));
                shown->setStyle(HUD::UIStyle::success(ImageAssets::named(QStringLiteral("hud_success"))));
            } else {
                shown->setMessage(result.envelope ? Localized::text(kTexts, result.envelope->msg) : t("feedback failure"));
                shown->setStyle(HUD::UIStyle::fail(ImageAssets::named(QStringLiteral("close"))));
            }
            TimeSource::current().schedule(1500, shown, [shown] {
                if (shown)
                    shown->dismiss();
            });
        });
}

void FeedbackVC::cancelItemDidClick()
{
    m_feedbackTF->clear();
    m_telTF->clear();
    m_picBtn->setImage(ImageAssets::named(QStringLiteral("add_picture")));
    m_charCountLab->setText(QStringLiteral("500"));
    // The picture shown is gone, so is its address.
    uploadModel.reset();
    m_upload->clear();
}
