#pragma once

#include <functional>

#include "ProxyWindow.h"

class QComboBox;
class QGroupBox;
class QLineEdit;
class QListWidget;
class QPushButton;
class QSpinBox;
class ServerProfile;

// The server profiles window: the list of profiles and a form bound to the
// selected one. Edits go straight into ServerProfileManager::shared()'s
// profiles; add, remove, duplicate and drag reorder change that list at
// once; only OK saves. A profile that is not valid cannot be left: add, OK
// and choosing another row are refused (the window shakes). Main thread.
class PreferencesWindowController : public ProxyWindow
{
    Q_OBJECT
public:
    explicit PreferencesWindowController(QWidget *parent = nullptr);

    void addProfile();
    void removeProfile();
    void ok();
    void cancel();
    void duplicateProfile();
    void copyCurrentProfileURL2Pasteboard();
    void refreshEditorState();
    void attachEditedProfile(int row);
    // Title (remark, else host) and whether the row is the active profile.
    std::pair<QString, bool> rowSummary(int row) const;
    // Selects the row unless the edited profile is not valid.
    bool selectRow(int row);
    // Moves rows as a drag would: the rows dropped above row `to`.
    void moveRows(const QList<int> &rows, int to);
    int editingRow() const { return m_editingRow; }

    QListWidget *profilesTableView = nullptr;
    QGroupBox *profileBox = nullptr;
    QLineEdit *hostTextField = nullptr;
    QSpinBox *portTextField = nullptr;
    QComboBox *methodTextField = nullptr;
    QComboBox *ProtocolTextField = nullptr;
    QLineEdit *ProtocolParamTextField = nullptr;
    QComboBox *ObfsTextField = nullptr;
    QLineEdit *ObfsParamTextField = nullptr;
    QPushButton *duplicateProfileButton = nullptr;
    QLineEdit *passwordTextField = nullptr;
    QLineEdit *remarkTextField = nullptr;
    QLineEdit *groupTextField = nullptr;
    QPushButton *copyURLBtn = nullptr;
    QPushButton *removeButton = nullptr;
    QPushButton *addButton = nullptr;

    // Run when the last profile was removed: the delegate's run toggle.
    static void setLastProfileRemovedHandler(std::function<void()> handler);

private:
    void reloadTable();
    void fillForm();
    ServerProfile *editing();
    void edited();

    int m_editingRow = -1;
    bool m_filling = false;
};
