#include "InterfaceTranslator.h"

#include <QCoreApplication>
#include <QHash>

#include "LocalizableTable.h"

namespace {

struct Forms
{
    const char *hant;
    const char *en;
};

// Simplified Chinese source text -> traditional Chinese, English.
const QHash<QString, Forms> &table()
{
    static const QHash<QString, Forms> forms = {
        // Main window
        {QStringLiteral("Velto 加速器"), {"Velto 加速器", "Velto Accelerator"}},
        {QStringLiteral("用户:"), {"用戶:", "User:"}},
        {QStringLiteral("时长剩余"), {"時長剩餘", "Time left"}},
        {QStringLiteral("不可暂停:"), {"不可暫停:", "Fixed:"}},
        {QStringLiteral("可暂停:"), {"可暫停:", "Pausable:"}},
        {QStringLiteral("暂停"), {"暫停", "Pause"}},
        {QStringLiteral("开启"), {"開啟", "Resume"}},
        {QStringLiteral("去官网充值"), {"去官網充值", "Top up on the website"}},
        {QStringLiteral("刷新时长"), {"刷新時長", "Refresh"}},
        {QStringLiteral("版本号:"), {"版本號:", "Version:"}},
        {QStringLiteral("登录"), {"登錄", "Sign in"}},
        {QStringLiteral("退出登录"), {"退出登錄", "Sign out"}},
        {QStringLiteral("请选择要加速的游戏"), {"請選擇要加速的遊戲", "Choose a game"}},
        {QStringLiteral("选择游戏"), {"選擇遊戲", "Game"}},
        {QStringLiteral("选择线路"), {"選擇線路", "Line"}},
        {QStringLiteral("在线客服"), {"在線客服", "Support"}},
        {QStringLiteral("开始加速"), {"開始加速", "Connect"}},
        {QStringLiteral("连接中"), {"連接中", "Connecting"}},
        {QStringLiteral("断开连接"), {"斷開連接", "Disconnect"}},
        {QStringLiteral("断开中"), {"斷開中", "Disconnecting"}},
        {QStringLiteral("连接"), {"連接", "Connect"}},
        {QStringLiteral("跳过"), {"跳過", "Skip"}},
        // Notices and confirmations
        {QStringLiteral("请先选择线路"), {"請先選擇線路", "Please choose a line first"}},
        {QStringLiteral("请先选择游戏"), {"請先選擇遊戲", "Please choose a game first"}},
        {QStringLiteral("已刷新时长"), {"已刷新時長", "Service time refreshed"}},
        {QStringLiteral("停止加速可能会导致游戏掉线，\n确认要继续操作吗?"),
         {"停止加速可能會導致遊戲掉線，\n確認要繼續操作嗎?",
          "Stopping may drop your game connection.\nContinue?"}},
        {QStringLiteral("确定要退出账号么?"), {"確定要退出賬號麼?", "Sign out of this account?"}},
        {QStringLiteral("清除本地数据并退出程序?\n登录信息、游戏列表等都将删除。"),
         {"清除本地數據並退出程序?\n登錄信息、遊戲列表等都將刪除。",
          "Clear local data and quit?\nSign-in, game lists and other data will be deleted."}},
        {QStringLiteral("无法打开此地址"), {"無法打開此地址", "This address cannot be opened"}},
        // Settings page
        {QStringLiteral("设置"), {"設置", "Settings"}},
        {QStringLiteral("使用智能路由"), {"使用智能路由", "Smart routing"}},
        {QStringLiteral("界面语言"), {"界面語言", "Language"}},
        {QStringLiteral("跟随系统"), {"跟隨系統", "System"}},
        // Status item menu
        {QStringLiteral("显示主窗口"), {"顯示主窗口", "Show window"}},
        {QStringLiteral("语言"), {"語言", "Language"}},
        {QStringLiteral("开机启动"), {"開機啟動", "Launch at login"}},
        {QStringLiteral("退出"), {"退出", "Quit"}},
    };
    return forms;
}

} // namespace

InterfaceTranslator &InterfaceTranslator::shared()
{
    static InterfaceTranslator *instance = new InterfaceTranslator;
    return *instance;
}

void InterfaceTranslator::setLanguage(InterfaceLanguage effective)
{
    if (effective == InterfaceLanguage::none)
        effective = InterfaceLanguage::zhHans;
    m_language = effective;
    LocalizableTable::shared().setLanguage(rawValue(effective));
    if (!QCoreApplication::instance())
        return;
    // Removing and installing again makes every widget hear of the change.
    if (m_installed)
        QCoreApplication::removeTranslator(this);
    m_installed = effective != InterfaceLanguage::zhHans && QCoreApplication::installTranslator(this);
}

QString InterfaceTranslator::translate(const char *context, const char *sourceText, const char *, int) const
{
    if (!sourceText || qstrcmp(context, kContext) != 0)
        return QString();
    const QString text = textIn(m_language, sourceText);
    return text == QString::fromUtf8(sourceText) && m_language == InterfaceLanguage::zhHans ? QString() : text;
}

QString InterfaceTranslator::text(const char *source)
{
    return QCoreApplication::translate(kContext, source);
}

QString InterfaceTranslator::textIn(InterfaceLanguage language, const char *source)
{
    const QString key = QString::fromUtf8(source);
    if (language != InterfaceLanguage::en && language != InterfaceLanguage::zhHant)
        return key;
    const auto it = table().constFind(key);
    if (it == table().constEnd())
        return key;
    return QString::fromUtf8(language == InterfaceLanguage::en ? it->en : it->hant);
}
