#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>

#include <functional>

#include "ContentReply.h"
#include "NetworkResult.h"

// The feedback request, "mac/Feed/Feedback": the category, the content, the
// contact and the device description.
class FeedbackRequest
{
public:
    // Base64 (no line breaks) of the compact JSON of AppInfo::uaModel(),
    // built anew for every call.
    static QString clientInfo();
    // Sends the request; done runs on the main thread unless context is gone.
    static void send(const QVariant &type, const QString &content, const QString &contact, QObject *context,
                     std::function<void(const NetworkResult<ContentReply> &)> done);
};
