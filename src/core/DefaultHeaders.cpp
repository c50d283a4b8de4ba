#include "DefaultHeaders.h"

#include "AppInfo.h"
#include "ChannelManager.h"
#include "DeviceId.h"
#include "Store.h"

QMap<QString, QString> defaultRequestHeaders()
{
    Store::shared();
    const QString agent = AppInfo::agentHeader();
    const QString version = AppInfo::buildVersion();
    const QString deviceId = DeviceId::headerDeviceId();
    ChannelManager &channels = ChannelManager::shared();
    return {
        {QStringLiteral("agent"), agent},
        {QStringLiteral("Version"), version},
        {QStringLiteral("Clientuuid"), deviceId},
        {QStringLiteral("Clientapp"), QStringLiteral("3")},
        {QStringLiteral("Apihost"), QStringLiteral("1")},
        {QStringLiteral("Channel"), channels.channel()},
        {QStringLiteral("Agentid"), channels.agentId()},
        {QStringLiteral("Systype"), QStringLiteral("1")},
        {QStringLiteral("Lang"), QStringLiteral("zh-cn")},
        {QStringLiteral("Userid"), QStringLiteral("0")},
    };
}
