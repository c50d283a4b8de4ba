#include "SubscribePreferenceWindowController.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QVBoxLayout>

#include "DragReorderList.h"
#include "Subscribe.h"

SubscribePreferenceWindowController::SubscribePreferenceWindowController(QWidget *parent) : ProxyWindow(parent)
{
    setWindowTitle(tr2("订阅设置"));
    SubscribeTableView = new DragReorderList(QStringLiteral("subscribe.host"), this);
    // The list gives way to the fields: a third of the width, so a feed
    // address shows whole in every language.
    SubscribeTableView->setMinimumWidth(160);
    SubscribeTableView->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Expanding);
    AddSubscribeBtn = new QPushButton(QStringLiteral("+"), this);
    DeleteSubscribeBtn = new QPushButton(QStringLiteral("−"), this);
    FeedLabel = new QLabel(tr2("订阅地址"), this);
    FeedTextField = new QLineEdit(this);
    FeedTextField->setPlaceholderText(QStringLiteral("https://"));
    TokenTextField = new QLineEdit(this);
    GroupTextField = new QLineEdit(this);
    MaxCountTextField = new QLineEdit(this);
    MaxCountTextField->setValidator(new QIntValidator(-1, 1000000, MaxCountTextField));
    auto *form = new QFormLayout;
    form->addRow(FeedLabel, FeedTextField);
    form->addRow(tr2("令牌"), TokenTextField);
    form->addRow(tr2("分组名"), GroupTextField);
    form->addRow(tr2("最多取用"), MaxCountTextField);
    auto *listButtons = new QHBoxLayout;
    listButtons->addWidget(AddSubscribeBtn);
    listButtons->addWidget(DeleteSubscribeBtn);
    auto *left = new QVBoxLayout;
    left->addWidget(SubscribeTableView);
    left->addLayout(listButtons);
    auto *top = new QHBoxLayout;
    top->addLayout(left, 1);
    top->addLayout(form, 2);
    QDialogButtonBox *buttons = okCancelButtons();
    OKButton = qobject_cast<QPushButton *>(buttons->buttons().value(0));
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(buttons);

    connect(AddSubscribeBtn, &QPushButton::clicked, this, &SubscribePreferenceWindowController::onAdd);
    connect(DeleteSubscribeBtn, &QPushButton::clicked, this, &SubscribePreferenceWindowController::onDelete);
    connect(buttons, &QDialogButtonBox::accepted, this, &SubscribePreferenceWindowController::onOk);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::close);
    connect(SubscribeTableView, &QListWidget::currentRowChanged, this, [this](int row) {
        if (!m_filling && row >= 0)
            bindSubscribe(row);
    });
    connect(SubscribeTableView, &QListWidget::itemSelectionChanged, this,
            &SubscribePreferenceWindowController::selectionChanged);
    connect(SubscribeTableView, &DragReorderList::rowsDropped, this, &SubscribePreferenceWindowController::rowsDropped);
    // Each field writes its own value only.
    auto edit = [this](QLineEdit *field, std::function<void(Subscribe &, const QString &)> write) {
        connect(field, &QLineEdit::textEdited, this, [this, write](const QString &value) {
            Subscribe *s = editingSubscribe();
            if (!s || m_filling)
                return;
            write(*s, value);
            refreshRow(s);
        });
    };
    edit(FeedTextField, [](Subscribe &s, const QString &v) { s.subscribeFeed = v; });
    edit(TokenTextField, [](Subscribe &s, const QString &v) { s.token = v; });
    edit(GroupTextField, [](Subscribe &s, const QString &v) { s.groupNameText = v; });
    edit(MaxCountTextField, [](Subscribe &s, const QString &v) {
        bool ok = false;
        const qint64 count = v.toLongLong(&ok);
        if (ok)
            s.maxCount = count;
    });
    reload();
    updateButtonState();
    resize(560, 300);
}

bool SubscribePreferenceWindowController::feedAddressPasses(const QString &feed)
{
    static const QRegularExpression pattern(QStringLiteral("http[s]?://[A-Za-z0-9-_/.=?]*"));
    return pattern.match(feed).hasMatch();
}

Subscribe *SubscribePreferenceWindowController::editingSubscribe() const
{
    const auto &list = SubscribeManager::shared().subscribes;
    return m_editing >= 0 && m_editing < list.size() ? list.at(m_editing).get() : nullptr;
}

QString SubscribePreferenceWindowController::titleForRow(int row) const
{
    const auto &s = SubscribeManager::shared().subscribes.at(row);
    return s->groupNameText.isEmpty() ? s->subscribeFeed : s->groupNameText;
}

void SubscribePreferenceWindowController::reload()
{
    m_filling = true;
    SubscribeTableView->clear();
    const auto &list = SubscribeManager::shared().subscribes;
    for (int row = 0; row < list.size(); ++row) {
        const QString title = titleForRow(row);
        SubscribeTableView->addItem(title.isEmpty() ? QStringLiteral("S") : title);
        Subscribe *s = list.at(row).get();
        disconnect(s, &Subscribe::settled, this, nullptr);
        connect(s, &Subscribe::settled, this, [this, s] { refreshRow(s); });
    }
    m_filling = false;
}

// A subscription's row title, and its fields when it is the edited one
// (after an edit, or when a download settled its group name or count).
void SubscribePreferenceWindowController::refreshRow(const Subscribe *subscribe)
{
    const auto &list = SubscribeManager::shared().subscribes;
    const auto at = std::find_if(list.cbegin(), list.cend(), [&](const auto &s) { return s.get() == subscribe; });
    if (at == list.cend())
        return;
    const int row = int(at - list.cbegin());
    if (QListWidgetItem *item = SubscribeTableView->item(row))
        item->setText(titleForRow(row).isEmpty() ? QStringLiteral("S") : titleForRow(row));
    if (row != m_editing)
        return;
    m_filling = true;
    if (GroupTextField->text() != subscribe->groupNameText)
        GroupTextField->setText(subscribe->groupNameText);
    if (MaxCountTextField->text() != QString::number(subscribe->maxCount))
        MaxCountTextField->setText(QString::number(subscribe->maxCount));
    m_filling = false;
}

void SubscribePreferenceWindowController::selectionChanged()
{
    if (m_filling)
        return;
    // No row selected while there are subscriptions: the last one is.
    const int count = int(SubscribeManager::shared().subscribes.size());
    if (SubscribeTableView->selectedItems().isEmpty() && count > 0) {
        m_filling = true;
        SubscribeTableView->chooseAlone(count - 1);
        m_filling = false;
        bindSubscribe(count - 1);
    }
}

void SubscribePreferenceWindowController::rowsDropped(const QList<int> &rows, int gap)
{
    m_editing = moveDroppedRows(SubscribeManager::shared().subscribes, rows, gap, m_editing);
    reload();
    m_filling = true;
    SubscribeTableView->chooseAlone(m_editing);
    m_filling = false;
}

void SubscribePreferenceWindowController::updateButtonState()
{
    const bool any = !SubscribeManager::shared().subscribes.isEmpty();
    DeleteSubscribeBtn->setEnabled(any);
    for (QLineEdit *field : {FeedTextField, TokenTextField, GroupTextField, MaxCountTextField})
        field->setEnabled(any);
}

void SubscribePreferenceWindowController::bindSubscribe(int index)
{
    const auto &list = SubscribeManager::shared().subscribes;
    m_editing = index >= 0 && index < list.size() ? index : -1;
    m_filling = true;
    if (Subscribe *s = editingSubscribe()) {
        FeedTextField->setText(s->subscribeFeed);
        TokenTextField->setText(s->token);
        GroupTextField->setText(s->groupNameText);
        MaxCountTextField->setText(QString::number(s->maxCount));
    }
    m_filling = false;
}

void SubscribePreferenceWindowController::clearInputs()
{
    for (QLineEdit *field : {FeedTextField, TokenTextField, GroupTextField, MaxCountTextField})
        field->clear();
}

void SubscribePreferenceWindowController::onOk()
{
    if (Subscribe *s = editingSubscribe(); s && !feedAddressPasses(s->subscribeFeed)) {
        playRejectShake();
        return;
    }
    SubscribeManager::shared().save();
    close();
}

void SubscribePreferenceWindowController::onAdd()
{
    if (Subscribe *s = editingSubscribe(); s && !feedAddressPasses(s->subscribeFeed)) {
        playRejectShake();
        return;
    }
    SubscribeManager::shared().subscribes << Subscribe::create(QString(), QString(), QString(), -1);
    reload();
    const int last = int(SubscribeManager::shared().subscribes.size()) - 1;
    m_filling = true;
    SubscribeTableView->chooseAlone(last);
    m_filling = false;
    bindSubscribe(last);
    updateButtonState();
}

void SubscribePreferenceWindowController::onDelete()
{
    QList<int> rows;
    for (QListWidgetItem *item : SubscribeTableView->selectedItems())
        rows << SubscribeTableView->row(item);
    if (rows.isEmpty())
        return;
    std::sort(rows.begin(), rows.end());
    auto &list = SubscribeManager::shared().subscribes;
    for (int k = 0; k < rows.size(); ++k)
        list.removeAt(rows.at(k) - k);
    if (list.isEmpty())
        clearInputs();
    reload();
    // Row F - 1 alone; after removing from row 0 nothing is selected, and
    // then the last row is.
    const int select = rows.first() - 1 >= 0 ? rows.first() - 1 : int(list.size()) - 1;
    m_editing = -1;
    if (select >= 0) {
        m_filling = true;
        SubscribeTableView->chooseAlone(select);
        m_filling = false;
        bindSubscribe(select);
    }
    updateButtonState();
}
