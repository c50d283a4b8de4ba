#include "ResponseCache.h"

#include <QDateTime>

#include "Store.h"
#include "VQNetWork.h"

namespace ResponseCache {

bool lookup(const QString &url, const QVariantMap &parameters, nlohmann::json *model, BaseResponse *envelope)
{
    CryptStore &store = Store::shared().cryptStore();
    const QString modelKey = VQNetWork::responseCacheKey(url, parameters, false);
    const QString expiryKey = modelKey + QStringLiteral("time");
    if (store.string(expiryKey).isEmpty())
        return false;
    const double expiry = store.doubleValue(expiryKey, 0);
    const double now = double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
    if (now > expiry)
        return false;
    const QString stored = store.string(modelKey);
    auto parsed = nlohmann::json::parse(stored.toStdString(), nullptr, false);
    *model = parsed.is_object() ? parsed : nlohmann::json::object();
    *envelope = store.object<BaseResponse>(VQNetWork::responseCacheKey(url, parameters, true)).value_or(BaseResponse{});
    return true;
}

} // namespace ResponseCache
