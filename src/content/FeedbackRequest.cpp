#include "FeedbackRequest.h"

#include "AppInfo.h"
#include "ContentSupport.h"
#include "VQNetWork.h"

QString FeedbackRequest::clientInfo()
{
    UAModel model = AppInfo::uaModel();
    nlohmann::json object = nlohmann::json::object();
    VQMap writer = VQMap::writer(object);
    model.mapping(writer);
    try {
        return QString::fromLatin1(QByteArray::fromStdString(object.dump()).toBase64());
    } catch (const nlohmann::json::exception &) {
        return QString();
    }
}

void FeedbackRequest::send(const QVariant &type, const QString &content, const QString &contact, QObject *context,
                           std::function<void(const NetworkResult<ContentReply> &)> done)
{
    QPointer<QObject> guard(context);
    VQNetWork::shared().sendRequest<ContentReply>(
        content::apiURL("mac/Feed/Feedback"), VQNetWork::Method::Post,
        {{QStringLiteral("type"), type},
         {QStringLiteral("content"), content},
         {QStringLiteral("contact"), contact},
         {QStringLiteral("client_info"), clientInfo()}},
        [guard, done](const NetworkResult<ContentReply> &result) {
            if (guard)
                done(result);
        });
}
