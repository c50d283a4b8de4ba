/*
 * Sends one error report as a POST through the shared VQNetWork and leaves the outcome unread.
 */
#include "ErrorLogReporter.h"

#include <QVariantMap>

#include "AppConfig.h"
#include "BaseResponse.h"
#include "VQNetWork.h"

void ErrorLogReporter::reportErrorLog(const QString &code, const QString &message, std::function<void()> done)
{
    const QVariantMap parameters{
        {QStringLiteral("error_code"), code},
        {QStringLiteral("error_msg"), message},
        {QStringLiteral("error_type"), QStringLiteral("40000")},
    };
    // The path is appended without a leading "/", so apiBaseURL() has to end in one, unlike the
    // bases DomainManager::testDomain() takes.
    VQNetWork::shared().sendRequest<BaseResponse>(
        AppConfig::URLConfigClass::shared().apiBaseURL() + QStringLiteral("mac/Report/ErrorLog"),
        VQNetWork::Method::Post, parameters, [done = std::move(done)](const NetworkResult<BaseResponse> &) {
            if (done)
                done();
        });
}
