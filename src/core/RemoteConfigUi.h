#pragma once

#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

// What the remote configuration needs of the interface and the platform. The
// application shell registers the real implementation at start-up; tests
// register fakes. Every call is made on the main thread, except
// measureLatency, which blocks a worker thread.
class RemoteConfigUi
{
public:
    virtual ~RemoteConfigUi() = default;

    // A progress indicator over the main window; dismissed through the
    // returned handle (any thread). It also goes away by itself after
    // durationSeconds.
    virtual std::function<void()> showProgress(const QString &text, double durationSeconds) = 0;
    // The update box: release notes given as HTML are shown as plain text.
    virtual void showUpdateBox(const QString &notesHtml, const QString &ensureText, std::function<void()> onEnsure,
                               std::function<void()> onCancel) = 0;
    // Opens an address in the default browser; true when it was handed over.
    virtual bool openUrl(const QUrl &url) = 0;
    // Ends the application through its normal termination path.
    virtual void terminateApplication() = 0;
    // Round-trip time to an IP address in whole milliseconds (500: no answer).
    virtual int measureLatency(const QString &ip) = 0;

    static void setShared(std::shared_ptr<RemoteConfigUi> ui);
    static std::shared_ptr<RemoteConfigUi> shared();
};
