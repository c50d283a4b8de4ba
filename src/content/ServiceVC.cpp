/*
 * Runs a fixed-size help page with three tabs stacked in the same place: questions with expandable
 * answers, a feedback form and a list of contacts. Loading the view builds all three tabs first
 * and then asks for the questions, because the reply fills the scroll area made during setup.
 * Questions live in a shared list whose items hold the same objects, so opening an answer means
 * changing flags there and rebuilding the widgets from it. The open tab and the feedback category
 * are two separate selections, each redrawn by its own update method. Contacts and the QR image
 * come from the remote configuration.
 */
#include "ServiceVC.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include "AppFont.h"
#include "ContentSupport.h"
#include "FeedbackRequest.h"
#include "FlatButton.h"
#include "HtmlLabel.h"
#include "ImageAssets.h"
#include "ImageCache.h"
#include "LayerView.h"
#include "LayoutPin.h"
#include "QAVC.h"
#include "RemoteConfigManager.h"
#include "UrlOpener.h"

namespace {
// The translation context of the texts written in this file.
constexpr const char *kTexts = "ServiceVC";
} // namespace

using namespace content;

namespace {

// The page is white: its texts are drawn dark.
QColor textColor()
{
    return hex("#333333");
}

// Plain text format makes markup in the given text show as typed characters instead of being
// interpreted. Answers that do need HTML go through HtmlLabel instead.
QLabel *textLabel(QWidget *parent, qreal pixelSize, const QColor &color)
{
    auto *l = new QLabel(parent);
    l->setTextFormat(Qt::PlainText);
    l->setWordWrap(true);
    l->setFont(AppFont::system(pixelSize));
    QPalette p = l->palette();
    p.setColor(QPalette::WindowText, color);
    l->setPalette(p);
    return l;
}

QLineEdit *smallField(QWidget *parent, const QString &placeholder)
{
    auto *f = new QLineEdit(parent);
    f->setFrame(false);
    f->setFont(AppFont::system(8));
    f->setPlaceholderText(placeholder);
    f->setStyleSheet(QStringLiteral("QLineEdit { color: #333333; background: white; border: 0.5px solid #304270; }"));
    return f;
}

struct Contact
{
    QString title, text, url;
};

// Reads the configuration anew at each call, both when the rows are built and when one is clicked.
// Rows count from 0, and any value other than 0 or 1 gives the third contact.
Contact contact(int row)
{
    const MyConfig c = RemoteConfigManager::shared().model();
    switch (row) {
    case 0: return {c.contact_title_1, c.contact_text_1, c.contact_url_1};
    case 1: return {c.contact_title_2, c.contact_text_2, c.contact_url_2};
    default: return {c.contact_title_3, c.contact_text_3, c.contact_url_3};
    }
}

} // namespace

// A radio choice made of an icon, a title and a transparent button laid over both. The overlay is
// created last so that it sits on top and takes clicks anywhere in the item, the title being a
// button of its own. The handler looks up the action member only on a click, so the owner can
// assign it after construction, but must do so before the user can click.
ServiceItemView::ServiceItemView(const QString &title, QWidget *parent) : QWidget(parent)
{
    m_imageView = new QLabel(this);
    m_imageView->setScaledContents(true);
    m_imageView->setGeometry(1, 3, 8, 8);
    m_titleLabel = flatButton(this, title, textColor(), 8);
    m_titleLabel->setGeometry(11, 0, 45, 14);
    m_actionButton = flatButton(this, QString(), Qt::transparent, 8);
    LayoutPin::fill(m_actionButton);
    connect(m_actionButton, &QPushButton::clicked, this, [this] { action(); });
    setSelected(false);
}

// Changes this item alone; that just one of the three is marked is kept by
// ServiceVC::updateCategoryItems.
void ServiceItemView::setSelected(bool selected)
{
    m_selected = selected;
    m_imageView->setPixmap(ImageAssets::named(imageName()));
}

QString ServiceItemView::imageName() const
{
    return m_selected ? QStringLiteral("radio-sel") : QStringLiteral("radio-nor");
}

HelpItem::HelpItem(QWidget *parent) : QWidget(parent)
{
    // A plain QWidget subclass paints a style sheet background only with this attribute set.
    setAttribute(Qt::WA_StyledBackground, true);
    setStyleSheet(QStringLiteral("HelpItem { background: #EBEBF0; }"));
    m_titleLabel = textLabel(this, 8, textColor());
    m_contentLabel = new HtmlLabel(7, hex("#666666"), this);
    m_contentLabel->setObjectName(QStringLiteral("helpAnswer"));
    m_contentLabel->setGrowsWithText(true);
    m_imageView = new QLabel(this);
    m_imageView->setScaledContents(true);
    m_imageView->setPixmap(ImageAssets::named(QStringLiteral("drop-down")));
    m_actionButton = flatButton(this, QString(), Qt::transparent, 8);
    LayoutPin::fill(m_actionButton);
    connect(m_actionButton, &QPushButton::clicked, this, &HelpItem::onClick);
}

// Call once per item: it installs the layout, and a widget takes only one. A change of the model's
// selected flag therefore shows only when the list is rebuilt with new items. The right margin of
// 30 keeps the text clear of the arrow.
void HelpItem::setModel(const std::shared_ptr<HelpModel> &model)
{
    m_model = model;
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(5, 5, 30, 5);
    column->setSpacing(5);
    column->addWidget(m_titleLabel);
    m_titleLabel->setText(model->title);
    if (model->selected) {
        column->addWidget(m_contentLabel);
        m_contentLabel->show();
        // The answer is read as HTML in a later turn: the item first shows its title.
        QTimer::singleShot(0, m_contentLabel, [label = m_contentLabel, html = model->content] {
            // The label is the timer's context object, so if the item is deleted before the timer
            // fires, this call is dropped. The HTML was captured by value and does not depend on
            // the model still being there.
            label->setFragment(html);
        });
    } else {
        m_contentLabel->hide();
    }
    // The transparent button has to stay above the labels, or clicks on the text would not reach
    // it.
    m_actionButton->raise();
}

void HelpItem::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The arrow is outside the layout, so it is placed by hand on each resize, 6 from the right
    // edge. With an item 196 wide it starts at 196 - 6 - 9 = 181, while the text ends at 196 - 30
    // = 166.
    m_imageView->setGeometry(width() - 6 - 9, 7, 9, 6);
}

void HelpItem::onClick()
{
    // A click on the open question does nothing, so it stays open until another one is chosen. The
    // action must be set before the first click; reloadHelpList does this for each item it makes.
    if (!m_model->selected)
        action(m_model);
}

ServiceVC::ServiceVC(QObject *parent) : BaseVC(parent)
{
    installTexts();
}

QColor ServiceVC::selectedTabColor()
{
    return hex("#26294A");
}

QColor ServiceVC::tabColor()
{
    return hex("#999999");
}

void ServiceVC::viewDidLoad()
{
    BaseVC::viewDidLoad();
    myWidth = 214;
    myHeight = 267;
    setupUI();
    requestQuestions();
}

void ServiceVC::setupUI()
{
    auto *page = qobject_cast<QWidget *>(view());
    auto *border = new LayerView(page);
    border->setLayerBorder(hex("#304270"), 1);
    // The border fills the page and ends up on top of everything, so without this it would take
    // the clicks meant for the widgets beneath.
    border->setAttribute(Qt::WA_TransparentForMouseEvents);
    LayoutPin::fill(border);

    auto *header = new LayerView(page);
    header->setLayerBackgroundColor(hex("#F9F9F9"));
    header->setGeometry(1, 1, 212, 25);
    auto *title = flatButton(header, Localized::text(kTexts, "帮助"), hex("#333333"), 8, Qt::AlignHCenter);
    title->setObjectName(QStringLiteral("serviceHeading"));
    title->setGeometry(57, 0, 100, 25);
    connect(closeMark(header), &QPushButton::clicked, this, &ServiceVC::onClickClose);

    // Tabs are 53 wide with gaps of 10, as in 18 + 53 + 10 = 81. They end at y 32 + 15 = 47, where
    // the three areas begin.
    auto tab = [&](const char *text, qreal x, void (ServiceVC::*action)()) {
        auto *b = flatButton(page, Localized::text(kTexts, text), tabColor(), 8, Qt::AlignHCenter, Qt::white);
        b->setGeometry(int(x), 32, 53, 15);
        connect(b, &QPushButton::clicked, this, action);
        return b;
    };
    m_leftButton = tab("常见问题", 18, &ServiceVC::onClickLeft);
    m_midButton = tab("问题反馈", 81, &ServiceVC::onClickMid);
    m_rightButton = tab("联系我们", 144, &ServiceVC::onClickRight);
    m_leftButton->setObjectName(QStringLiteral("tabLeft"));
    m_midButton->setObjectName(QStringLiteral("tabMid"));
    m_rightButton->setObjectName(QStringLiteral("tabRight"));
    setupContactView();
    setupFeedbackView();
    setupHelpView();
    // The two updates use the areas and category items directly, so they must come after the three
    // setup calls above.
    updateTabs();
    updateCategoryItems();
    border->raise(); // drawn over the tabs' areas: no gap where one reaches the edge
}

void ServiceVC::setupHelpView()
{
    m_leftView = new QScrollArea(view());
    m_leftView->setObjectName(QStringLiteral("helpList"));
    m_leftView->setFrameShape(QFrame::NoFrame);
    m_leftView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_leftView->setWidgetResizable(true);
    // Leaves the 1 wide border free: 1 + 212 = 213 of the width 214, and 47 + 219 = 266 of the
    // height 267. The other two areas run to the full edge and rely on the border being raised.
    m_leftView->setGeometry(1, 47, 212, 219);
}

void ServiceVC::requestQuestions()
{
    QAVC::sendQuestions(this, [this](const NetworkResult<HelpListModel> &result) {
        // A successful reply replaces the whole list, while a failure leaves the present questions
        // standing. A result that is neither changes nothing and shows no message.
        if (result.isObject()) {
            m_helpDataList.clear();
            for (const HelpModel &m : result.object.list)
                m_helpDataList.push_back(std::make_shared<HelpModel>(m));
            reloadHelpList();
        } else if (result.isFailure()) {
            showFailure(result, view());
        }
    });
}

// Builds a new container from m_helpDataList and swaps it in. Deleting the old container deletes
// its items too, so this must not run inside a click handler of one of them.
void ServiceVC::reloadHelpList()
{
    auto *container = new QWidget;
    container->setObjectName(QStringLiteral("helpContainer"));
    auto *column = new QVBoxLayout(container);
    column->setContentsMargins(8, 10, 8, 10);
    column->setSpacing(10);
    for (const auto &model : m_helpDataList) {
        auto *item = new HelpItem(container);
        item->setModel(model);
        item->action = [this](const std::shared_ptr<HelpModel> &clicked) { expand(clicked); };
        column->addWidget(item);
    }
    // The scroll area stretches the container to its own height; this takes up the spare room, so
    // a short list stays at the top instead of spreading out.
    column->addStretch(1);
    m_leftView->setWidget(container); // the old container goes with it
    m_helpContainer = container;
}

// Opens one question and closes the others by comparing pointers, not contents: two questions with
// equal text are still told apart. This works because the items were given the very objects held
// in the list.
void ServiceVC::expand(const std::shared_ptr<HelpModel> &model)
{
    for (const auto &m : m_helpDataList)
        m->selected = m == model;
    // Rebuilt in a later turn: the click that asked for it comes from an item of the old list.
    QTimer::singleShot(0, this, [this] { reloadHelpList(); });
}

// Empty until the first reply has built a container.
QList<HelpItem *> ServiceVC::helpItems() const
{
    return m_helpContainer ? m_helpContainer->findChildren<HelpItem *>(QString(), Qt::FindDirectChildrenOnly)
                           : QList<HelpItem *>();
}

void ServiceVC::updateTabs()
{
    const std::pair<FlatButton *, QWidget *> tabs[] = {
        {m_leftButton, m_leftView}, {m_midButton, m_midView}, {m_rightButton, m_rightView}};
    for (const auto &[button, area] : tabs) {
        button->setTitleColor(tabColor());
        button->setLayerBorder(hex("#FFFFFF"), 0.5);
        area->hide();
    }
    // The index relies on Selection running from 1 to 3 in the order left, mid, right, matching
    // the table above: left gives tabs[0], right gives tabs[2]. A new or reordered value needs the
    // table changed with it.
    const auto &[button, area] = tabs[int(m_selection) - 1];
    button->setTitleColor(selectedTabColor());
    button->setLayerBorder(selectedTabColor(), 0.5);
    area->show();
}

void ServiceVC::onClickLeft()
{
    m_selection = Selection::left;
    updateTabs();
}

void ServiceVC::onClickMid()
{
    m_selection = Selection::mid;
    updateTabs();
}

void ServiceVC::onClickRight()
{
    m_selection = Selection::right;
    updateTabs();
}

void ServiceVC::setupFeedbackView()
{
    m_midView = new QWidget(view());
    m_midView->setObjectName(QStringLiteral("feedbackTab"));
    m_midView->setGeometry(0, 47, 214, 220);
    QWidget *tab = m_midView;
    auto item = [&](const char *text, int x, Selection selection) {
        auto *i = new ServiceItemView(Localized::text(kTexts, text), tab);
        i->setGeometry(x, 10, 56, 14);
        // Stores the choice first and then redraws all three items from it, which clears the mark
        // on the previous one.
        i->action = [this, selection] {
            m_feedbackSelection = selection;
            updateCategoryItems();
        };
        return i;
    };
    m_leftItem = item("连接问题", 47, Selection::left);
    m_midItem = item("充值问题", 103, Selection::mid);
    m_rightItem = item("其他问题", 159, Selection::right);
    auto caption = [&](const char *text, int y) {
        auto *c = flatButton(tab, Localized::text(kTexts, text), textColor(), 8, Qt::AlignLeft, Qt::white);
        c->setGeometry(4, y, 43, 10);
    };
    caption("问题分类:", 12);
    caption("联系方式:", 33);
    caption("反馈内容:", 55);
    m_accountNumTF = smallField(tab, Localized::text(kTexts, "请输入您的qq号或邮箱账号"));
    m_accountNumTF->setObjectName(QStringLiteral("serviceContact"));
    m_accountNumTF->setGeometry(47, 32, 160, 13);
    m_contentTextView = smallField(tab, Localized::text(kTexts, "请输入您要反馈的内容..."));
    m_contentTextView->setObjectName(QStringLiteral("serviceContent"));
    m_contentTextView->setGeometry(47, 54, 160, 81);
    m_contentTextView->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_submit = flatButton(tab, Localized::text(kTexts, "提交"), Qt::white, 8, Qt::AlignHCenter, hex("#26294A"));
    m_submit->setObjectName(QStringLiteral("serviceSubmit"));
    m_submit->setGeometry(62, 162, 96, 23);
    connect(m_submit, &QPushButton::clicked, this, &ServiceVC::feedback);
}

void ServiceVC::updateCategoryItems()
{
    m_leftItem->setSelected(m_feedbackSelection == Selection::left);
    m_midItem->setSelected(m_feedbackSelection == Selection::mid);
    m_rightItem->setSelected(m_feedbackSelection == Selection::right);
}

void ServiceVC::feedback()
{
    sendFeedback();
}

void ServiceVC::sendFeedback()
{
    // The button's enabled state doubles as the mark of a request under way, so no separate flag
    // is kept.
    if (!m_submit->isEnabled())
        return; // one request at a time
    m_submit->setEnabled(false);
    FeedbackRequest::send(int(m_feedbackSelection), m_contentTextView->text(), m_accountNumTF->text(), this,
                          [this](const NetworkResult<ContentReply> &result) {
                              // Enabled again before the result is looked at, so that a retry is
                              // possible after any outcome, including one that shows no message.
                              m_submit->setEnabled(true);
                              if (result.isObject())
                                  showText(Localized::text(kTexts, "反馈成功"), view(), true);
                              else if (result.isFailure())
                                  showFailure(result, view());
                          });
}

void ServiceVC::setupContactView()
{
    m_rightView = new QWidget(view());
    m_rightView->setObjectName(QStringLiteral("contactTab"));
    m_rightView->setGeometry(0, 47, 214, 220);
    const MyConfig config = RemoteConfigManager::shared().model();
    m_qrImage = new QLabel(m_rightView);
    m_qrImage->setObjectName(QStringLiteral("wechatQRCode"));
    m_qrImage->setGeometry(74, 19, 67, 67);
    ImageCache::shared().setImage(m_qrImage, config.wechat_qrcode);
    auto *caption = flatButton(m_rightView, Localized::text(kTexts, "扫码关注公众号"), textColor(), 7, Qt::AlignHCenter, Qt::white);
    caption->setGeometry(0, 90, 214, 10);
    // One slot per row, in row order, since a click does not carry the row number; each slot
    // passes its index to onClickCopy.
    void (ServiceVC::*actions[])() = {&ServiceVC::onClickCopy1, &ServiceVC::onClickCopy2, &ServiceVC::onClickCopy3};
    for (int row = 0; row < 3; ++row) {
        const Contact c = contact(row);
        // Rows are 28 apart, at y 115, 143 and 171.
        const int y = 115 + row * 28;
        m_contactRows[row] = flatButton(m_rightView, c.title + c.text, textColor(), 8, Qt::AlignLeft, Qt::white);
        m_contactRows[row]->setObjectName(QStringLiteral("contactRow%1").arg(row + 1));
        m_contactRows[row]->setGeometry(10, y, 150, 16);
        // The button's caption follows the same test that onClickCopy makes: a contact with an
        // address is opened, one without is copied.
        m_contactActions[row] = flatButton(m_rightView, c.url.isEmpty() ? Localized::text(kTexts, "复制") : Localized::text(kTexts, "跳转"),
                                           textColor(), 8, Qt::AlignHCenter, Qt::white);
        m_contactActions[row]->setObjectName(QStringLiteral("contactAction%1").arg(row + 1));
        m_contactActions[row]->setLayerBorder(hex("#304270"), 0.5);
        m_contactActions[row]->setGeometry(162, y, 44, 16);
        connect(m_contactActions[row], &QPushButton::clicked, this, actions[row]);
    }
}

void ServiceVC::onClickCopy1()
{
    onClickCopy(0);
}

void ServiceVC::onClickCopy2()
{
    onClickCopy(1);
}

void ServiceVC::onClickCopy3()
{
    onClickCopy(2);
}

// An address takes precedence over the text. Without one, only the contact's text goes to the
// clipboard, not the title shown before it in the row.
void ServiceVC::onClickCopy(int row)
{
    const Contact c = contact(row);
    if (!c.url.isEmpty()) {
        // A contact is a web page, a mail address or a chat app's link: the
        // desktop opens it with its program. A local file, a script or text
        // that is no address opens nothing.
        if (UrlOpener::openAppLink(UrlOpener::parse(c.url)) != UrlOpener::Outcome::opened)
            showText(Localized::string("address refused"), view(), false);
        return;
    }
    QApplication::clipboard()->clear();
    QApplication::clipboard()->setText(c.text);
    showText(Localized::text(kTexts, "复制成功"), view(), false);
}

void ServiceVC::onClickClose()
{
    dismiss(false);
}
