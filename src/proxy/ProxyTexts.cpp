#include "ProxyTexts.h"

#include <QHash>

#include <atomic>

namespace {

std::atomic<bool> english{false};

struct Forms
{
    const char *zh;
    const char *en;
};

// Source text (as the code writes it) -> Chinese, English.
const QHash<QString, Forms> &table()
{
    static const QHash<QString, Forms> forms = {
        // Notices
        {QStringLiteral("Import Server Profile failed!"), {"导入服务器配置失败！", "Import Server Profile failed!"}},
        {QStringLiteral("Invalid config file!"), {"配置文件无效！", "Invalid config file!"}},
        {QStringLiteral("Import Server Profile succeed!"), {"导入服务器配置成功！", "Import Server Profile succeed!"}},
        {QStringLiteral("Successful import "), {"成功导入 ", "Successful import "}},
        {QStringLiteral(" items"), {" 项", " items"}},
        {QStringLiteral("Export Server Profile succeed!"), {"导出服务器配置成功！", "Export Server Profile succeed!"}},
        {QStringLiteral("Export Server Profile failed!"), {"导出服务器配置失败！", "Export Server Profile failed!"}},
        {QStringLiteral("Successful Export "), {"成功导出 ", "Successful Export "}},
        {QStringLiteral("PAC has been updated by latest GFW List."), {"PAC 已按最新 GFW 列表更新。", "PAC has been updated by latest GFW List."}},
        {QStringLiteral("Failed to download latest GFW List."), {"下载最新 GFW 列表失败。", "Failed to download latest GFW List."}},
        {QStringLiteral("The downloaded file is not a rule list; nothing was changed."),
         {"下载的文件不是规则列表，未做任何更改。", "The downloaded file is not a rule list; nothing was changed."}},
        {QStringLiteral("White List update succeed."), {"白名单更新成功。", "White List update succeed."}},
        {QStringLiteral("Failed to download the white list."), {"下载白名单失败。", "Failed to download the white list."}},
        {QStringLiteral("PAC has been updated by User Rules."), {"PAC 已按用户规则更新。", "PAC has been updated by User Rules."}},
        {QStringLiteral("It's failed to update PAC by User Rules."), {"按用户规则更新 PAC 失败。", "It's failed to update PAC by User Rules."}},
        {QStringLiteral("The desktop proxy could not be changed."), {"无法更改桌面代理设置。", "The desktop proxy could not be changed."}},
        {QStringLiteral("The PAC server could not start."), {"PAC 服务无法启动。", "The PAC server could not start."}},
        {QStringLiteral("Start ss-local failed."), {"启动本地代理失败。", "Start ss-local failed."}},
        {QStringLiteral("Start privoxy failed."), {"启动 HTTP 代理失败。", "Start privoxy failed."}},
        {QStringLiteral("This server is not supported here."), {"此系统不支持该服务器。", "This server is not supported here."}},
        {QStringLiteral("SSR protocols and obfuscation other than origin and plain cannot be run by the local proxy on this system."),
         {"本系统的本地代理只支持 origin 协议和 plain 混淆。",
          "SSR protocols and obfuscation other than origin and plain cannot be run by the local proxy on this system."}},
        {QStringLiteral("ss-local is not installed (package shadowsocks-libev)."),
         {"未安装 ss-local（软件包 shadowsocks-libev）。", "ss-local is not installed (package shadowsocks-libev)."}},
        {QStringLiteral("The SOCKS5 listen address or port is not acceptable."),
         {"SOCKS5 监听地址或端口不可用。", "The SOCKS5 listen address or port is not acceptable."}},
        {QStringLiteral("The HTTP proxy listen address or port is not acceptable."),
         {"HTTP 代理监听地址或端口不可用。", "The HTTP proxy listen address or port is not acceptable."}},
        {QStringLiteral("订阅没有可用的服务器"), {"订阅没有可用的服务器", "The subscription holds no servers"}},
        {QStringLiteral("来自以下地址的订阅内容无法识别，未做任何更改："),
         {"来自以下地址的订阅内容无法识别，未做任何更改：", "The feed could not be read; nothing was changed: "}},
        {QStringLiteral("No current server profile."), {"没有当前服务器配置。", "No current server profile."}},
        {QStringLiteral("Current server profile is not valid."), {"当前服务器配置无效。", "Current server profile is not valid."}},
        {QStringLiteral("桌面代理设置"), {"桌面代理设置", "Desktop proxy settings"}},
    };
    return forms;
}

} // namespace

void ProxyTexts::setEnglish(bool e) { english = e; }
bool ProxyTexts::isEnglish() { return english; }

QString ProxyTexts::text(const QString &source)
{
    const auto it = table().find(source);
    if (it == table().end())
        return source;
    return QString::fromUtf8(english ? it->en : it->zh);
}

QString ProxyTexts::text(const char *source) { return text(QString::fromUtf8(source)); }
