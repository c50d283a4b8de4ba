#include "BXPay.h"

#include "DeploymentSettings.h"

BXPay &BXPay::shared()
{
    static BXPay instance;
    return instance;
}

BXPay::BXPay()
{
    reload();
}

void BXPay::reload()
{
    const nlohmann::json all = DeploymentSettings::shared().values();
    const auto it = all.find(kSettingKey);
    const nlohmann::json s = it != all.end() && it->is_object() ? *it : nlohmann::json::object();
    auto text = [&s](const char *key, const QString &fallback = QString()) {
        const auto v = s.find(key);
        return v != s.end() && v->is_string() ? QString::fromStdString(v->get<std::string>()) : fallback;
    };
    auto integer = [&s](const char *key, qint64 fallback) {
        const auto v = s.find(key);
        return v != s.end() && v->is_number_integer() ? v->get<qint64>() : fallback;
    };
    baseUrl = text("baseUrl");
    while (baseUrl.endsWith(QLatin1Char('/')))
        baseUrl.chop(1);
    appKey = text("appKey");
    appId = integer("appId", 1);
    originUserId = text("originUserId", QStringLiteral("1"));
    iapPassword = text("iapPassword");
    app_id = integer("app_id", 0);
    notify_url = text("notify_url");
    return_url = text("return_url");
    getPayTypes = text("getPayTypes");
    creatOrder = text("creatOrder");
    paymentPay = text("paymentPay");
    trust_pay = text("trust_pay");
    check = text("check");
    goto_type = text("goto_type");
    headers.clear();
}
