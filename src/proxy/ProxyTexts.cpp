/*
 * Translates the client's texts by looking up the source text itself, as the code writes it, in
 * one fixed table. text() finds the entry and picks the form for the current language, which is a
 * single value shared by the whole process. A text without an entry comes back unchanged, so a
 * missing translation shows the source wording and never an empty label. Changing the language
 * affects later calls only: strings already handed out stay as they are, and whoever shows them
 * has to ask again.
 */
#include "ProxyTexts.h"

#include <QHash>

#include <atomic>

namespace {

// Atomic, so one thread may change the language while others ask for texts. Its initial value is a
// constant, set before any code runs, so a text asked for very early is already well defined:
// simplified Chinese, until setLanguage() or setEnglish() chooses otherwise.
std::atomic<ProxyTexts::Language> current{ProxyTexts::Language::zhHans};

// The pointers refer to string literals, which live as long as the program, so an entry owns
// nothing and copying it is cheap. The order of the fields matters: the table fills them by
// position, and swapping two of them would swap languages without a compile error.
struct Forms
{
    // Must be given in each entry, even where the key is already Chinese, because text() returns
    // this field and not the key. It also stands in for traditional Chinese when hant is null.
    const char *zh;
    // Must be given as well: text() has no fallback for English and converts this pointer
    // directly. The wording may differ from an English key, since the key serves only for the
    // lookup.
    const char *en;
    // Null means that there is no separate traditional form and the simplified one is shown. An
    // entry written with two texts, such as the one for "Password needed", gets the null from this
    // initialiser. An empty literal would not be null and would show as an empty text.
    const char *hant = nullptr;
};

// Source text (as the code writes it) -> simplified Chinese, English[, traditional Chinese].
const QHash<QString, Forms> &table()
{
    // Built once, on the first lookup; the language guarantees that this is done by one thread
    // while others wait, and the hash is const afterwards, so lookups need no lock. Keys must
    // equal the source text exactly, including case, dots and spaces. Some entries are pieces to
    // be joined: "Successful import ", 3 and " items" give "成功导入 3 项", so their outer spaces
    // belong to the text. "%1" is left for the caller to fill and must appear in each form. If a
    // key is listed twice, the later entry wins.
    static const QHash<QString, Forms> forms = {
        // Notices
        {QStringLiteral("Import Server Profile failed!"), {"导入服务器配置失败！", "Import Server Profile failed!"}},
        {QStringLiteral("Invalid config file!"), {"配置文件无效！", "Invalid config file!"}},
        {QStringLiteral("Import Server Profile succeed!"), {"导入服务器配置成功！", "Import Server Profile succeed!"}},
        {QStringLiteral("Successful import "), {"成功导入 ", "Successful import "}},
        {QStringLiteral(" items"), {" 项", " items", " 項"}},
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
        {QStringLiteral("Some server profiles need their password again."),
         {"部分服务器配置需要重新填写密码。", "Some server profiles need their password again.", "部分服務器配置需要重新填寫密碼。"}},
        {QStringLiteral("Its password is not in the keyring."), {"钥匙环中没有它的密码。", "Its password is not in the keyring.", "鑰匙環中沒有它的密碼。"}},
        {QStringLiteral("No keyring is available."), {"没有可用的钥匙环。", "No keyring is available.", "沒有可用的鑰匙環。"}},
        {QStringLiteral("The keyring is locked."), {"钥匙环已锁定。", "The keyring is locked.", "鑰匙環已鎖定。"}},
        {QStringLiteral("The keyring could not be used."), {"钥匙环无法使用。", "The keyring could not be used.", "鑰匙環無法使用。"}},
        {QStringLiteral("Server passwords are kept until the client quits."),
         {"服务器密码只保留到退出客户端为止。", "Server passwords are kept until the client quits.", "服務器密碼只保留到退出客戶端為止。"}},
        {QStringLiteral("After a restart each server asks for its password again."),
         {"重新启动后需要再次填写每个服务器的密码。", "After a restart each server asks for its password again.", "重新啟動後需要再次填寫每個服務器的密碼。"}},
        {QStringLiteral("Its password could not be saved in the keyring."),
         {"它的密码未能存入钥匙环。", "Its password could not be saved in the keyring.", "它的密碼未能存入鑰匙環。"}},
        // Quitting while passwords are on their way to the keyring
        {QStringLiteral("Quitting"), {"正在退出", "Quitting", "正在退出"}},
        {QStringLiteral("%1 left"), {"还剩 %1 个", "%1 left", "還剩 %1 個"}},
        {QStringLiteral("If you quit now, the servers whose password is not saved yet ask for it at the next start."),
         {"现在退出，未存入的服务器密码需在下次启动时重新填写。",
          "If you quit now, the servers whose password is not saved yet ask for it at the next start.",
          "現在退出，未存入的服務器密碼需在下次啟動時重新填寫。"}},
        {QStringLiteral("Quit Anyway"), {"仍然退出", "Quit Anyway", "仍然退出"}},
        {QStringLiteral("Saving server passwords to the keyring…"),
         {"正在将服务器密码存入钥匙环…", "Saving server passwords to the keyring…", "正在將服務器密碼存入鑰匙環…"}},
        {QStringLiteral("Server passwords are saved in the keyring."),
         {"服务器密码已存入钥匙环。", "Server passwords are saved in the keyring.", "服務器密碼已存入鑰匙環。"}},
        {QStringLiteral("Password needed"), {"需要填写密码", "Password needed"}},
        {QStringLiteral("The desktop proxy could not be put back as it was."),
         {"无法将桌面代理设置恢复原样。", "The desktop proxy could not be put back as it was."}},
        {QStringLiteral("It has been switched off."), {"已将其关闭。", "It has been switched off."}},
        {QStringLiteral("The desktop proxy was left as you set it."),
         {"桌面代理保持您设定的样子。", "The desktop proxy was left as you set it.", "桌面代理保持您設定的樣子。"}},
        {QStringLiteral("It was changed after the proxy client last ended, so the settings from before are not put back."),
         {"它在代理客户端上次结束后被更改过，因此不再恢复之前的设置。",
          "It was changed after the proxy client last ended, so the settings from before are not put back.",
          "它在代理用戶端上次結束後被更改過，因此不再恢復之前的設定。"}},
        {QStringLiteral("A proxy client record was not used."),
         {"未使用代理客户端的一份记录。", "A proxy client record was not used.", "未使用代理用戶端的一份記錄。"}},
        {QStringLiteral("It is a symbolic link."), {"它是一个符号链接。", "It is a symbolic link.", "它是一個符號連結。"}},
        {QStringLiteral("It is not a regular file."), {"它不是普通文件。", "It is not a regular file.", "它不是一般檔案。"}},
        {QStringLiteral("It belongs to another user."), {"它属于另一个用户。", "It belongs to another user.", "它屬於另一個使用者。"}},
        {QStringLiteral("It is larger than 64 KiB."), {"它大于 64 KiB。", "It is larger than 64 KiB.", "它大於 64 KiB。"}},
        {QStringLiteral("It could not be read."), {"无法读取它。", "It could not be read.", "無法讀取它。"}},
        {QStringLiteral("It is damaged or incomplete."), {"它已损坏或不完整。", "It is damaged or incomplete.", "它已損壞或不完整。"}},
        {QStringLiteral("It was moved aside to "), {"已将其移到 ", "It was moved aside to ", "已將其移到 "}},
        {QStringLiteral("It could not be moved aside: "), {"无法将其移开：", "It could not be moved aside: ", "無法將其移開："}},
        {QStringLiteral("The system-proxy tool is missing or out of date."),
         {"系统代理工具缺失或版本不符。", "The system-proxy tool is missing or out of date."}},
        {QStringLiteral("Reinstall the client to put it back."), {"请重新安装客户端以恢复它。", "Reinstall the client to put it back."}},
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
        // Windows and the menu
        {QStringLiteral("服务器设定"), {"服务器设定", "Server Preferences"}},
        {QStringLiteral("复制"), {"复制", "Duplicate"}},
        {QStringLiteral("复制分享链接"), {"复制分享链接", "Copy share link"}},
        {QStringLiteral("地址"), {"地址", "Address"}},
        {QStringLiteral("端口"), {"端口", "Port"}},
        {QStringLiteral("加密方法"), {"加密方法", "Encryption"}},
        {QStringLiteral("密码"), {"密码", "Password"}},
        {QStringLiteral("协议"), {"协议", "Protocol"}},
        {QStringLiteral("协议参数"), {"协议参数", "Protocol parameter"}},
        {QStringLiteral("混淆"), {"混淆", "Obfuscation"}},
        {QStringLiteral("混淆参数"), {"混淆参数", "Obfuscation parameter"}},
        {QStringLiteral("备注"), {"备注", "Remark"}},
        {QStringLiteral("分组"), {"分组", "Group"}},
        {QStringLiteral("确定"), {"确定", "OK"}},
        {QStringLiteral("取消"), {"取消", "Cancel"}},
        {QStringLiteral("订阅设置"), {"订阅设置", "Subscriptions"}},
        {QStringLiteral("订阅地址"), {"订阅地址", "Feed address"}},
        {QStringLiteral("令牌"), {"令牌", "Token"}},
        {QStringLiteral("分组名"), {"分组名", "Group name"}},
        {QStringLiteral("最多取用"), {"最多取用", "Links taken"}},
        {QStringLiteral("代理的网络服务"), {"代理的网络服务", "Proxy network services"}},
        {QStringLiteral("自动选择网络服务"), {"自动选择网络服务", "Choose the network services automatically"}},
        {QStringLiteral("编辑 PAC 用户规则"), {"编辑 PAC 用户规则", "Edit PAC user rules"}},
        {QStringLiteral("服务器二维码"), {"服务器二维码", "Server QR code"}},
        {QStringLiteral("复制二维码图片"), {"复制二维码图片", "Copy QR code image"}},
        {QStringLiteral("无法生成二维码"), {"无法生成二维码", "No QR code can hold this text"}},
        {QStringLiteral("高级设置"), {"高级设置", "Advanced Preferences"}},
        {QStringLiteral("启用 UDP 转发"), {"启用 UDP 转发", "Enable UDP relay"}},
        {QStringLiteral("详细日志"), {"详细日志", "Verbose log"}},
        {QStringLiteral("允许在本机以外的地址监听"), {"允许在本机以外的地址监听", "Allow listening beyond this computer"}},
        {QStringLiteral("本地 SOCKS5 监听地址"), {"本地 SOCKS5 监听地址", "Local SOCKS5 address"}},
        {QStringLiteral("本地 SOCKS5 端口"), {"本地 SOCKS5 端口", "Local SOCKS5 port"}},
        {QStringLiteral("超时（秒）"), {"超时（秒）", "Timeout (s)"}},
        {QStringLiteral("PAC 服务地址"), {"PAC 服务地址", "PAC server address"}},
        {QStringLiteral("PAC 服务端口"), {"PAC 服务端口", "PAC server port"}},
        {QStringLiteral("GFW 列表地址"), {"GFW 列表地址", "GFW list address"}},
        {QStringLiteral("白名单地址"), {"白名单地址", "White list address"}},
        {QStringLiteral("自动列表地址"), {"自动列表地址", "Auto list address"}},
        {QStringLiteral("标红的内容无效，未保存：地址须为 IP 地址（PAC 服务只能在本机），列表须为 http(s) 地址。"), {"标红的内容无效，未保存：地址须为 IP 地址（PAC 服务只能在本机），列表须为 http(s) 地址。", "The fields marked red are not valid and were not saved: addresses must be IP addresses (the PAC server only on this computer), lists http(s) addresses."}},
        {QStringLiteral("HTTP 代理设置"), {"HTTP 代理设置", "HTTP Proxy Preferences"}},
        {QStringLiteral("启用本地 HTTP 代理"), {"启用本地 HTTP 代理", "Enable the local HTTP proxy"}},
        {QStringLiteral("监听地址"), {"监听地址", "Listen address"}},
        {QStringLiteral("全局模式时也设为系统 HTTP 代理"), {"全局模式时也设为系统 HTTP 代理", "Also the desktop's HTTP proxy in global mode"}},
        {QStringLiteral("监听地址须为本机的 IP 地址（在高级设置中可允许其他地址）。"), {"监听地址须为本机的 IP 地址（在高级设置中可允许其他地址）。", "The listen address must be an IP address of this computer (others can be allowed in the advanced preferences)."}},
        {QStringLiteral("添加服务器"), {"添加服务器", "Add servers"}},
        {QStringLiteral("打开的链接"), {"打开的链接", "an opened link"}},
        {QStringLiteral("屏幕上的二维码"), {"屏幕上的二维码", "a QR code on the screen"}},
        {QStringLiteral("以下服务器来自："), {"以下服务器来自：", "These servers come from: "}},
        {QStringLiteral("确认后才会添加。"), {"确认后才会添加。", "They are added only when you confirm."}},
        {QStringLiteral("新增："), {"新增：", "New: "}},
        {QStringLiteral("更新："), {"更新：", "Changed: "}},
        {QStringLiteral("添加"), {"添加", "Add"}},
        {QStringLiteral("New Server"), {"新服务器", "New Server"}},
        {QStringLiteral("Turn Proxy On"), {"打开代理", "Turn Proxy On"}},
        {QStringLiteral("Turn Proxy Off"), {"关闭代理", "Turn Proxy Off"}},
        {QStringLiteral("Proxy: On"), {"代理：开", "Proxy: On"}},
        {QStringLiteral("Proxy: Off"), {"代理：关", "Proxy: Off"}},
        {QStringLiteral("PAC Auto Mode"), {"PAC 自动模式", "PAC Auto Mode"}},
        {QStringLiteral("Global Mode"), {"全局模式", "Global Mode"}},
        {QStringLiteral("Manual Mode"), {"手动模式", "Manual Mode"}},
        {QStringLiteral("White List Mode"), {"白名单模式", "White List Mode"}},
        {QStringLiteral("ACL Mode"), {"ACL 模式", "ACL Mode"}},
        {QStringLiteral("ACL Auto"), {"ACL 自动", "ACL Auto"}},
        {QStringLiteral("Proxy Back China"), {"回国模式", "Proxy Back China"}},
        {QStringLiteral("Servers"), {"服务器", "Servers"}},
        {QStringLiteral("Edit Subscribe Feed..."), {"编辑订阅…", "Edit Subscribe Feed..."}},
        {QStringLiteral("Auto Update Subscribe at Launch"), {"启动时自动更新订阅", "Auto Update Subscribe at Launch"}},
        {QStringLiteral("Manual Update Subscribe"), {"手动更新订阅", "Manual Update Subscribe"}},
        {QStringLiteral("Show QR Code of Current Server"), {"显示当前服务器的二维码", "Show QR Code of Current Server"}},
        {QStringLiteral("Scan QR Code from Screen..."), {"扫描屏幕上的二维码…", "Scan QR Code from Screen..."}},
        {QStringLiteral("Show Example Server Profiles File"), {"显示服务器配置示例文件", "Show Example Server Profiles File"}},
        {QStringLiteral("Import Server Profiles File..."), {"导入服务器配置文件…", "Import Server Profiles File..."}},
        {QStringLiteral("Export All Server Profiles..."), {"导出全部服务器配置…", "Export All Server Profiles..."}},
        {QStringLiteral("Server Preferences..."), {"服务器设定…", "Server Preferences..."}},
        {QStringLiteral("Ping Test of Servers"), {"服务器延迟测试", "Ping Test of Servers"}},
        {QStringLiteral("Update PAC from GFW List"), {"从 GFW 列表更新 PAC", "Update PAC from GFW List"}},
        {QStringLiteral("Update White List"), {"更新白名单", "Update White List"}},
        {QStringLiteral("Edit User Rules for PAC..."), {"编辑 PAC 用户规则…", "Edit User Rules for PAC..."}},
        {QStringLiteral("Proxy Network Services..."), {"代理的网络服务…", "Proxy Network Services..."}},
        {QStringLiteral("Advanced Preferences..."), {"高级设置…", "Advanced Preferences..."}},
        {QStringLiteral("HTTP Proxy Preferences..."), {"HTTP 代理设置…", "HTTP Proxy Preferences..."}},
        {QStringLiteral("Launch at Login"), {"登录时启动", "Launch at Login"}},
        {QStringLiteral("Connect at Launch"), {"启动时连接", "Connect at Launch"}},
        {QStringLiteral("Show Network Speed"), {"显示网速", "Show Network Speed"}},
        {QStringLiteral("Check Updates at Launch"), {"启动时检查更新", "Check Updates at Launch"}},
        {QStringLiteral("Check for Updates..."), {"检查更新…", "Check for Updates..."}},
        {QStringLiteral("Show Logs..."), {"查看日志…", "Show Logs..."}},
        {QStringLiteral("Feedback..."), {"反馈…", "Feedback..."}},
        {QStringLiteral("About"), {"关于", "About"}},
        {QStringLiteral("Version"), {"版本", "Version"}},
        {QStringLiteral("Close"), {"关闭", "Close"}},
        {QStringLiteral("Choose Config Json File"), {"选择配置 JSON 文件", "Choose Config Json File"}},
        {QStringLiteral("Export Config Json File"), {"导出配置 JSON 文件", "Export Config Json File"}},
    };
    // Returned by reference: text() takes an iterator from one call and compares it with the end
    // from another, which is valid only because both calls see the same hash.
    return forms;
}

} // namespace

// Only the shared value changes; no window is told. Call it before texts are fetched, or have them
// fetched again afterwards.
void ProxyTexts::setLanguage(Language language) { current = language; }
// A snapshot: another thread may change the language right after it is read, so code that needs
// several texts in one language should not rely on it staying the same.
ProxyTexts::Language ProxyTexts::language() { return current; }
// A two-way switch over the same shared value as setLanguage(). False selects simplified Chinese,
// even if traditional Chinese was set before; use setLanguage() to choose the traditional form.
void ProxyTexts::setEnglish(bool english) { current = english ? Language::en : Language::zhHans; }
// False covers both forms of Chinese, so passing this result back to setEnglish() does not restore
// traditional Chinese. Use language() and setLanguage() to save and restore the setting.
bool ProxyTexts::isEnglish() { return current == Language::en; }

// The result is a fresh string, independent of the table and of later language changes. For
// "Quitting" it gives "正在退出" or "Quitting"; for "Close" in traditional Chinese it gives the
// simplified "关闭", as that entry has no third form.
QString ProxyTexts::text(const QString &source)
{
    // Looks for the whole source text, not for parts of it. Text that already has a number or name
    // filled in will not match its entry, so callers translate first and fill in or join
    // afterwards.
    const auto it = table().find(source);
    // This is also the path for an empty source, which has no entry. Rewording a text where it is
    // used without changing its key ends here too: the new wording then appears untranslated in
    // all languages.
    if (it == table().end())
        return source;
    // Loaded once, so a change by another thread during the call cannot mix two languages in one
    // result.
    switch (current.load()) {
    case Language::en:
        // Narrow literals carry no encoding of their own. The conversions here read them as UTF-8,
        // so the source must be saved and compiled as UTF-8 for the Chinese forms and signs such
        // as "…" to come out right.
        return QString::fromUtf8(it->en);
    case Language::zhHant:
        // The null check has to come before the conversion: fromUtf8() turns a null pointer into
        // an empty string, which would blank the label instead of falling back.
        if (it->hant)
            return QString::fromUtf8(it->hant);
        // Leaves the switch for the shared return of the simplified form below; for example "%1
        // left" returns its own "還剩 %1 個" above, while "Servers" comes through here.
        break;
    case Language::zhHans:
        break;
    }
    // Reached for simplified Chinese and for traditional Chinese without its own form. A language
    // added to the enumeration without a case of its own would end here as well.
    return QString::fromUtf8(it->zh);
}

// Lets callers pass a literal directly; the bytes must be UTF-8, or a Chinese key will not match
// its entry. The argument becomes a QString first, so the call goes to the other overload and not
// back into this one. A null pointer becomes an empty string, which has no entry and is returned
// as it is.
QString ProxyTexts::text(const char *source) { return text(QString::fromUtf8(source)); }
