#include "ImportConfirmation.h"

#include "ProxyLog.h"

namespace {
ImportConfirmation::Asker &asker()
{
    static ImportConfirmation::Asker a;
    return a;
}
} // namespace

void ImportConfirmation::setAsker(Asker a) { asker() = std::move(a); }

void ImportConfirmation::ask(const Request &request, Answer answer)
{
    if (!asker()) {
        qCWarning(lcProxy) << "server profiles from outside were not added: nobody to confirm them";
        answer(false);
        return;
    }
    asker()(request, std::move(answer));
}
