/*
 * Lets the user edit a working copy of the stored service choice and writes it back only on OK.
 * The constructor loads the copy from ProxySettings, fills the list from ProxyConfTool and then
 * connects the widgets, whose signals keep the copy current. A row number is the only link between
 * the list and networkServices, so both must keep the same order.
 */
#include "ProxyPreferencesController.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QListWidget>
#include <QVBoxLayout>

#include "ProxyConfHelper.h"
#include "ProxyNotifications.h"
#include "ProxySettings.h"
#include "base/NotificationCenter.h"

ProxyPreferencesController::ProxyPreferencesController(QWidget *parent) : ProxyWindow(parent)
{
    setWindowTitle(tr2("代理的网络服务"));
    const ProxySettings &settings = ProxySettings::shared();
    autoConfigureNetworkServices = settings.autoConfigureNetworkServices();
    // A choice never stored starts with nothing ticked. Stored keys of services that are not
    // listed now stay in the set and are stored again on OK.
    const QStringList stored = settings.proxy4NetworkServices().value_or(QStringList());
    selectedNetworkServices = QSet<QString>(stored.cbegin(), stored.cend());
    networkServices = ProxyConfTool::networkServicesList();

    autoConfigCheckBox = new QCheckBox(tr2("自动选择网络服务"), this);
    autoConfigCheckBox->setChecked(autoConfigureNetworkServices);
    tableView = new QListWidget(this);
    for (const QVariantMap &service : networkServices) {
        auto *item = new QListWidgetItem(service.value(QStringLiteral("userDefinedName")).toString(), tableView);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(selectedNetworkServices.contains(service.value(QStringLiteral("key")).toString())
                                ? Qt::Checked
                                : Qt::Unchecked);
    }
    QDialogButtonBox *buttons = okCancelButtons();
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(autoConfigCheckBox);
    layout->addWidget(tableView);
    layout->addWidget(buttons);
    // Connected after the boxes got their first states, so filling the window does not run these
    // handlers.
    connect(autoConfigCheckBox, &QCheckBox::toggled, this, [this](bool on) { autoConfigureNetworkServices = on; });
    connect(tableView, &QListWidget::itemChanged, this, [this](QListWidgetItem *item) {
        setRowTicked(tableView->row(item), item->checkState() == Qt::Checked);
    });
    connect(buttons, &QDialogButtonBox::accepted, this, &ProxyPreferencesController::ok);
    connect(buttons, &QDialogButtonBox::rejected, this, &ProxyPreferencesController::cancel);
    resize(360, 300);
}

void ProxyPreferencesController::setRowTicked(int row, bool ticked)
{
    if (row < 0 || row >= networkServices.size())
        return;
    const QString key = networkServices.at(row).value(QStringLiteral("key")).toString();
    if (ticked)
        selectedNetworkServices.insert(key);
    else
        selectedNetworkServices.remove(key);
}

void ProxyPreferencesController::ok()
{
    // Runs while the settings still hold the old choice of services.
    ProxyConfHelper::disableProxy(QStringLiteral("hi"));
    ProxySettings &settings = ProxySettings::shared();
    QStringList keys(selectedNetworkServices.cbegin(), selectedNetworkServices.cend());
    // A QSet has no fixed order; sorting makes the same choice give the same stored list.
    keys.sort();
    settings.setProxy4NetworkServices(keys);
    settings.setAutoConfigureNetworkServices(autoConfigureNetworkServices);
    settings.sync();
    close();
    NotificationCenter::defaultCenter().post(NOTIFY_ADV_PROXY_CONF_CHANGED);
}

void ProxyPreferencesController::cancel() { close(); }
