#pragma once

#include <QSet>
#include <QVariantMap>

#include "ProxyWindow.h"

class QCheckBox;
class QListWidget;

// The network-services window: apply the proxy to the services the tool
// picks itself, or only to the ticked ones. OK switches the desktop proxy
// off, stores the choice and closes; Cancel stores nothing. Main thread.
class ProxyPreferencesController : public ProxyWindow
{
    Q_OBJECT
public:
    explicit ProxyPreferencesController(QWidget *parent = nullptr);
    void ok();
    void cancel();
    void setRowTicked(int row, bool ticked);

    QList<QVariantMap> networkServices;
    QSet<QString> selectedNetworkServices;
    bool autoConfigureNetworkServices = true;
    QCheckBox *autoConfigCheckBox = nullptr;
    QListWidget *tableView = nullptr;
};
