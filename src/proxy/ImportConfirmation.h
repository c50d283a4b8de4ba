#pragma once

#include <QList>
#include <QString>

#include <functional>

#include "ServerProfile.h"

// Server profiles that came from outside (an opened link, a QR code on the
// screen, a subscription feed) are added only after the user has seen them
// and agreed. The application registers the dialog that asks; without one
// nothing is added. The answer may come later; it runs on the main thread.
namespace ImportConfirmation {
struct Request
{
    QString source; // "url", "qrcode" or the feed address
    QList<ServerProfile> added;
    QList<ServerProfile> replaced; // the new forms of profiles that change
};
using Answer = std::function<void(bool accepted)>;
using Asker = std::function<void(const Request &request, Answer answer)>;
void setAsker(Asker asker);
void ask(const Request &request, Answer answer);
} // namespace ImportConfirmation
