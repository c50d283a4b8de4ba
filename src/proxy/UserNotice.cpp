#include "UserNotice.h"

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
    qCInfo(lcProxy).noquote() << "notice:" << title;
    if (presenter())
        presenter()(title, subtitle, text);
}
