#include "SubscribePreferenceWindowController.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRegularExpression>
#include <QVBoxLayout>

#include "Subscribe.h"

SubscribePreferenceWindowController::SubscribePreferenceWindowController(QWidget *parent) : ProxyWindow(parent)
{
    setWindowTitle(tr2("订阅设置"));
    SubscribeTableView = new QListWidget(this);
    SubscribeTableView->setDragDropMode(QAbstractItemView::InternalMove);
    SubscribeTableView->setMinimumWidth(160);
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
    top->addLayout(left);
    top->addLayout(form, 1);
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
        if (!m_filling)
            bindSubscribe(row);
    });
    connect(SubscribeTableView->model(), &QAbstractItemModel::rowsMoved, this,
            [this](const QModelIndex &, int start, int, const QModelIndex &, int row) {
                auto &list = SubscribeManager::shared().subscribes;
                list.move(start, row > start ? row - 1 : row);
                m_editing = SubscribeTableView->currentRow();
            });
    for (QLineEdit *field : {FeedTextField, TokenTextField, GroupTextField, MaxCountTextField})
        connect(field, &QLineEdit::textEdited, this, &SubscribePreferenceWindowController::edited);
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
    for (int row = 0; row < SubscribeManager::shared().subscribes.size(); ++row) {
        const QString title = titleForRow(row);
        SubscribeTableView->addItem(title.isEmpty() ? QStringLiteral("S") : title);
    }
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

void SubscribePreferenceWindowController::edited()
{
    Subscribe *s = editingSubscribe();
    if (!s || m_filling)
        return;
    s->subscribeFeed = FeedTextField->text();
    s->token = TokenTextField->text();
    s->groupNameText = GroupTextField->text();
    bool ok = false;
    const qint64 count = MaxCountTextField->text().toLongLong(&ok);
    if (ok)
        s->maxCount = count;
    if (QListWidgetItem *item = SubscribeTableView->item(m_editing))
        item->setText(titleForRow(m_editing).isEmpty() ? QStringLiteral("S") : titleForRow(m_editing));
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
    SubscribeTableView->setCurrentRow(last);
    bindSubscribe(last);
    updateButtonState();
}

void SubscribePreferenceWindowController::onDelete()
{
    QList<int> rows;
    for (QListWidgetItem *item : SubscribeTableView->selectedItems())
        rows << SubscribeTableView->row(item);
    if (rows.isEmpty() && m_editing >= 0)
        rows << m_editing;
    if (rows.isEmpty())
        return;
    std::sort(rows.begin(), rows.end());
    auto &list = SubscribeManager::shared().subscribes;
    for (int k = 0; k < rows.size(); ++k)
        list.removeAt(rows.at(k) - k);
    if (list.isEmpty())
        clearInputs();
    reload();
    const int select = rows.first() - 1 >= 0 ? rows.first() - 1 : int(list.size()) - 1;
    m_editing = -1;
    if (select >= 0) {
        SubscribeTableView->setCurrentRow(select);
        bindSubscribe(select);
    }
    updateButtonState();
}
