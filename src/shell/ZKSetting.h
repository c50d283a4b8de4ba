#pragma once

#include "WindowPage.h"

#include <functional>

class FlatButton;

// The cache-clearing sheet (540 x 410, the second set's dark style): one
// button "清理所有缓存" and the common back button. Clearing asks first;
// once confirmed it stops the tunnel (with a bounded wait) and removes every
// stored value and the cached files; only then does it show
// "清理成功,请重新启动程序" and 1.5 s later leave through the application's
// normal way out. When the tunnel does not stop or something stays, it says
// so and the program keeps running. Main thread.
class ZKSetting : public WindowPage
{
    Q_OBJECT
public:
    static constexpr qint64 kQuitDelayMs = 1500;

    explicit ZKSetting(QObject *parent = nullptr);
    ~ZKSetting() override;

    // The clearing (default: the application delegate's clearLocalData); it
    // calls its argument with true once everything is gone.
    std::function<void(std::function<void(bool)>)> clearData;
    // The way out after a clearing (default: the application delegate's
    // clear-and-quit, which clears once more on the way out).
    std::function<void()> clearAndQuit;

    FlatButton *backView() const { return m_backView; }
    FlatButton *clearButton() const { return m_clearButton; }
    FlatButton *backButton() const { return m_backButton; }

public Q_SLOTS:
    void onClickClose();
    void onClickClear();

private:
    void setupUI() override;
    void retranslate() override;
    void clearConfirmed();
    void cleared(bool ok);

    FlatButton *m_backView = nullptr;
    FlatButton *m_clearButton = nullptr;
    FlatButton *m_backButton = nullptr;
};
