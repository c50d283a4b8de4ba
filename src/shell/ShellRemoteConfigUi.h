#pragma once

#include <functional>

#include "RemoteConfigUi.h"

// The remote configuration's interface: the progress HUD over the main
// window, the update box, the browser, the normal quit path and the latency
// probe.
class ShellRemoteConfigUi : public RemoteConfigUi
{
public:
    // terminate: the application's normal quit path.
    explicit ShellRemoteConfigUi(std::function<void()> terminate);

    std::function<void()> showProgress(const QString &text, double durationSeconds) override;
    void showUpdateBox(const QString &notesHtml, const QString &ensureText, std::function<void()> onEnsure,
                       std::function<void()> onCancel) override;
    bool openUrl(const QUrl &url) override;
    void terminateApplication() override;
    int measureLatency(const QString &ip) override;

private:
    std::function<void()> m_terminate;
};
