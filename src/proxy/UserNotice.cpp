#include "UserNotice.h"

#include <QCoreApplication>
#include <QThread>

#include "ProxyLog.h"

namespace {
UserNotice::Presenter &presenter()
{
    static UserNotice::Presenter p;
    return p;
}
} // namespace

void UserNotice::setPresenter(Presenter p) { presenter() = std::move(p); }

void UserNotice::deliver(const QString &title, const QString &subtitle, const QString &text)
{
    QCoreApplication *app = QCoreApplication::instance();
    if (app && QThread::currentThread() != app->thread()) {
        QMetaObject::invokeMethod(app, [title, subtitle, text] { deliver(title, subtitle, text); }, Qt::QueuedConnection);
        return;
    }
    qCInfo(lcProxy).noquote() << "notice:" << title;
    if (presenter())
        presenter()(title, subtitle, text);
}
