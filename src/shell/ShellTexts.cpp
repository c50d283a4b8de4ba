#include "ShellTexts.h"

#include "TextForms.h"

void ShellTexts::install()
{
    // connection/ui/ZKModeVC.cpp
    TextForms::addSources("ZKModeVC", {
        {"当前选择模式：全局模式", "當前選擇模式：全局模式", "Current mode: global"},
        {"全局模式", "全局模式", "Global mode"},
        {"智能模式", "智能模式", "Smart mode"},
    });
    // lines/GameListVC.cpp
    TextForms::addSources("GameListVC", {
        {"线路升级高速流量\n适合YouTube在线观看视频，音乐MV等用户",
         "線路升級高速流量\n適合YouTube在線觀看視頻，音樂MV等用戶",
         "Upgraded lines with fast traffic\nFor watching YouTube videos, music videos and more"},
        {"国际节点安全访问\n适合Google读新闻、查资料、软件社交等用户",
         "國際節點安全訪問\n適合Google讀新聞、查資料、軟件社交等用戶",
         "Safe access through international nodes\nFor news, research and social apps"},
        {"游戏", "遊戲", "Game"},
        {"区服", "區服", "Zone"},
        {"搜索", "搜索", "Search"},
        {"高速线路", "高速線路", "Fast lines"},
        {"国际线路", "國際線路", "International lines"},
    });
    // lines/LineCell.cpp
    TextForms::addSources("LineCell", {
        {"模式三", "模式三", "Mode 3"},
    });
    // lines/LineListVC.cpp
    TextForms::addSources("LineListVC", {
        {"线路升级高速流量\n适合YouTube在线观看视频，音乐MV等用户",
         "線路升級高速流量\n適合YouTube在線觀看視頻，音樂MV等用戶",
         "Upgraded lines with fast traffic\nFor watching YouTube videos, music videos and more"},
        {"国际节点安全访问\n适合Google读新闻、查资料、软件社交等用户",
         "國際節點安全訪問\n適合Google讀新聞、查資料、軟件社交等用戶",
         "Safe access through international nodes\nFor news, research and social apps"},
        {"线路", "線路", "Line"},
        {"延迟", "延遲", "Latency"},
        {"模式", "模式", "Mode"},
        {"线路选择", "線路選擇", "Choose a line"},
        {"高速线路", "高速線路", "Fast lines"},
        {"国际线路", "國際線路", "International lines"},
        {"网络错误,请重试", "網絡錯誤,請重試", "Network error, please try again"},
    });
    // shell/AppDelegate.cpp
    TextForms::addSources("AppDelegate", {
        {"显示主窗口", "顯示主窗口", "Show window"},
        {"设置", "設置", "Settings"},
        {"语言", "語言", "Language"},
        {"跟随系统", "跟隨系統", "System"},
        {"开机启动", "開機啟動", "Launch at login"},
        {"退出", "退出", "Quit"},
        {"Velto 加速器", "Velto 加速器", "Velto Accelerator"},
    });
    // shell/BootPage.cpp
    TextForms::addSources("BootPage", {
        {"剩余%1s", "剩餘%1s", "%1 s"},
        {"跳过", "跳過", "Skip"},
    });
    // shell/HelpManagerControl.cpp
    TextForms::addSources("HelpManagerControl", {
        {"线路数据有误,请重新选择线路", "線路數據有誤,請重新選擇線路", "Line data is wrong, please choose the line again"},
        {"线路地址不可用,请重新选择线路", "線路地址不可用,請重新選擇線路", "The line's address is unusable, please choose the line again"},
        {"加速配置缺失,请联系客服", "加速配置缺失,請聯繫客服", "Connection settings are missing, please contact support"},
        {"加速组件运行失败,请重试", "加速組件運行失敗,請重試", "The connection helper failed, please try again"},
        {"线路验证失败,请重新选择线路", "線路驗證失敗,請重新選擇線路", "The line refused the sign-in, please choose the line again"},
        {"加速通道建立失败,请重试", "加速通道建立失敗,請重試", "The tunnel could not be set up, please try again"},
        {"网络设置失败,请重试", "網絡設置失敗,請重試", "Network settings failed, please try again"},
        {"加速超时,请重试", "加速超時,請重試", "Connecting timed out, please try again"},
        {"加速通道已断开", "加速通道已斷開", "The tunnel was lost"},
        {"恢复网络设置失败", "恢復網絡設置失敗", "Restoring the network settings failed"},
        {"加速通道正被本机其他用户使用", "加速通道正被本機其他用戶使用", "The tunnel is in use by another user of this computer"},
        {"开始加速", "開始加速", "Connect"},
    });
    // shell/MainVC.cpp
    TextForms::addSources("MainVC", {
        {"退出登录", "退出登錄", "Sign out"},
        {"登录", "登錄", "Sign in"},
        {"时长剩余", "時長剩餘", "Time left"},
        {"去官网充值", "去官網充值", "Top up on the website"},
        {"刷新时长", "刷新時長", "Refresh"},
        {"版本号:", "版本號:", "Version: "},
        {"请选择要加速的游戏", "請選擇要加速的遊戲", "Choose a game"},
        {"在线客服", "在線客服", "Support"},
        {"用户:", "用戶:", "User: "},
        {"不可暂停:", "不可暫停:", "Fixed: "},
        {"可暂停:", "可暫停:", "Pausable: "},
        {"开启", "開啟", "Resume"},
        {"暂停", "暫停", "Pause"},
        {"选择线路", "選擇線路", "Line"},
        {"选择游戏", "選擇遊戲", "Game"},
        {"请先选择线路", "請先選擇線路", "Please choose a line first"},
        {"停止加速可能会导致游戏掉线，\n确认要继续操作吗?",
         "停止加速可能會導致遊戲掉線，\n確認要繼續操作嗎?",
         "Stopping may drop your game connection.\nContinue?"},
        {"请先选择游戏", "請先選擇遊戲", "Please choose a game first"},
        {"网络错误,请重试", "網絡錯誤,請重試", "Network error, please try again"},
        {"已刷新时长", "已刷新時長", "Service time refreshed"},
        {"确定要退出账号么?", "確定要退出賬號麼?", "Sign out of this account?"},
        {"开始加速", "開始加速", "Connect"},
        {"连接中", "連接中", "Connecting"},
        {"断开连接", "斷開連接", "Disconnect"},
        {"断开中", "斷開中", "Stopping"},
        {"连接", "連接", "Connect"},
    });
    // shell/SettingVC.cpp
    TextForms::addSources("SettingVC", {
        {"设置", "設置", "Settings"},
        {"使用智能路由", "使用智能路由", "Smart routing"},
        {"界面语言", "界面語言", "Language"},
        {"跟随系统", "跟隨系統", "System"},
    });
    // shell/ShellRemoteConfigUi.cpp
    TextForms::addSources("ShellRemoteConfigUi", {
        {"网络错误,请重试", "網絡錯誤,請重試", "Network error, please try again"},
        {"请稍后", "請稍後", "Please wait"},
        {"去下载", "去下載", "Download"},
    });
    // ui/MessageBoxVC.h
    TextForms::addSources("MessageBoxVC", {
        {"确定么?", "確定麼?", "Are you sure?"},
        {"确定", "確定", "OK"},
        {"取消", "取消", "Cancel"},
    });
    // ui/UrlOpener.cpp
    TextForms::addSources("UrlOpener", {
        {"无法打开此地址", "無法打開此地址", "This address cannot be opened"},
        {"未找到浏览器，无法打开网页", "未找到瀏覽器，無法打開網頁", "No web browser found to open this page"},
    });
}
