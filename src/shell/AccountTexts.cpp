#include "AccountTexts.h"

#include "TextForms.h"

void AccountTexts::install()
{
    // account/AccountCodeSend.cpp
    TextForms::addSources("AccountCodeSend", {
        {"发送成功", "發送成功", "Code sent"},
        {"获取验证码", "獲取驗證碼", "Get code"},
        {"网络错误,请重试", "網絡錯誤,請重試", "Network error, please try again"},
        {"请重新登录", "請重新登錄", "Please sign in again"},
    });
    // account/AreaCodeVC.cpp
    TextForms::addSources("AreaCodeVC", {
        {"国家/地区", "國家/地區", "Country/region"},
        {"区号", "區號", "Code"},
        {"搜索", "搜索", "Search"},
    });
    // account/CaptchaVC.cpp
    TextForms::addSources("CaptchaVC", {
        {"网络错误,请重试", "網絡錯誤,請重試", "Network error, please try again"},
        {"请重新登录", "請重新登錄", "Please sign in again"},
        {"发送成功", "發送成功", "Code sent"},
    });
    // account/CodeLoginVC.cpp
    TextForms::addSources("CodeLoginVC", {
        {"手机号登录", "手機號登錄", "Phone"},
        {"邮箱登录", "郵箱登錄", "E-mail"},
        {"请输入验证码", "請輸入驗證碼", "Please enter the code"},
        {"获取验证码", "獲取驗證碼", "Get code"},
        {"请重试", "請重試", "Retry"},
        {"登录", "登錄", "Sign in"},
        {"请输入您的手机号", "請輸入您的手機號", "Phone number"},
        {"请输入您的邮箱", "請輸入您的郵箱", "E-mail address"},
        {"请输入账号", "請輸入賬號", "Please enter your account"},
        {"发送成功", "發送成功", "Code sent"},
        {"登录成功", "登錄成功", "Signed in"},
        {"网络错误,请重试", "網絡錯誤,請重試", "Network error, please try again"},
        {"请重新登录", "請重新登錄", "Please sign in again"},
    });
    // account/DarkStage.cpp
    TextForms::addSources("DarkStage", {
        {"版本:", "版本:", "Version: "},
    });
    // account/ForgetPasswordVC.cpp
    TextForms::addSources("ForgetPasswordVC", {
        {"忘记密码", "忘記密碼", "Forgot password"},
        {"返回", "返回", "Back"},
        {"    请输入手机号码", "    請輸入手機號碼", "    Phone number"},
        {"    请输入验证码", "    請輸入驗證碼", "    Code"},
        {"    请输入新的的登录密码", "    請輸入新的的登錄密碼", "    New password"},
        {"获取验证码", "獲取驗證碼", "Get code"},
        {"确定并登录", "確定並登錄", "Reset and sign in again"},
        {"重置密码成功,请重新登录", "重置密碼成功,請重新登錄", "Password reset, please sign in again"},
        {"网络错误,请重试", "網絡錯誤,請重試", "Network error, please try again"},
        {"请重新登录", "請重新登錄", "Please sign in again"},
        {"发送成功", "發送成功", "Code sent"},
    });
    // account/LoginController.cpp
    TextForms::addSources("LoginController", {
        {"网络错误,请重试", "網絡錯誤,請重試", "Network error, please try again"},
        {"请重新登录", "請重新登錄", "Please sign in again"},
        {"发送成功", "發送成功", "Code sent"},
    });
    // account/LoginManager.cpp
    TextForms::addSources("LoginManager", {
        {"请重新登录", "請重新登錄", "Please sign in again"},
        {"网络错误,请重试", "網絡錯誤,請重試", "Network error, please try again"},
        {"发送成功", "發送成功", "Code sent"},
    });
    // account/LoginVC.cpp
    TextForms::addSources("LoginVC", {
        {"请输入您的手机号/邮箱", "請輸入您的手機號/郵箱", "Phone number or e-mail"},
        {"请输入您的密码", "請輸入您的密碼", "Password"},
        {"验证码登录", "驗證碼登錄", "Sign in with a code"},
        {"登录", "登錄", "Sign in"},
        {"登录成功", "登錄成功", "Signed in"},
        {"网络错误,请重试", "網絡錯誤,請重試", "Network error, please try again"},
        {"请重新登录", "請重新登錄", "Please sign in again"},
        {"发送成功", "發送成功", "Code sent"},
    });
    // account/MyBackView.cpp
    TextForms::addSources("MyBackView", {
        {"重置密码", "重置密碼", "Reset password"},
        {"官网地址", "官網地址", "Website"},
        {"常见问题", "常見問題", "Questions"},
        {"问题反馈", "問題反饋", "Feedback"},
        {"消息", "消息", "Messages"},
        {"账号信息 ", "賬號信息 ", "Account "},
        {"退出", "退出", "Sign out"},
        {"登录", "登錄", "Sign in"},
        {"确定要退出账号么?", "確定要退出賬號麼?", "Sign out of this account?"},
    });
    // account/MyVC.cpp
    TextForms::addSources("MyVC", {
        {"已到期，请充值", "已到期，請充值", "Expired, top up"},
        {"分享一个好用的加速器，刷推特看油管稳定无压力，每周签到免费用，下载官网：",
         "分享一個好用的加速器，刷推特看油管穩定無壓力，每週簽到免費用，下載官網：",
         "Try this accelerator: steady video and social apps, free time every week. Download: "},
        {"。", "。", "."},
        {"使用我的邀请码：", "使用我的邀請碼：", "Use my invitation code: "},
        {"赠送24小时", "贈送24小時", " for 24 free hours"},
        {"个人中心", "個人中心", "My account"},
        {"签到", "簽到", "Check in"},
        {"重置密码", "重置密碼", "Reset password"},
        {"刷新", "刷新", "Refresh"},
        {"分享", "分享", "Share"},
        {"提交", "提交", "Bind"},
        {"查询", "查詢", "View"},
        {"账号信息: ", "賬號信息: ", "Account: "},
        {"VIP到期: ", "VIP到期: ", "VIP until: "},
        {"我的邀请码: ", "我的邀請碼: ", "My code: "},
        {"使用邀请码:", "使用邀請碼:", "Use code:"},
        {"时长变更记录", "時長變更記錄", "Time records"},
        {"活动规则", "活動規則", "Rules"},
        {"请输入您要使用的邀请码", "請輸入您要使用的邀請碼", "Invitation code"},
        {"退出登录", "退出登錄", "Sign out"},
        {"已绑定", "已綁定", "Bound"},
        {"复制成功", "複製成功", "Copied"},
        {"确定要退出账号么?", "確定要退出賬號麼?", "Sign out of this account?"},
        {"网络错误,请重试", "網絡錯誤,請重試", "Network error, please try again"},
        {"请重新登录", "請重新登錄", "Please sign in again"},
        {"发送成功", "發送成功", "Code sent"},
    });
    // account/RegVC.cpp
    TextForms::addSources("RegVC", {
        {"请输入您的账号", "請輸入您的賬號", "Phone number or e-mail"},
        {"请输入您的密码", "請輸入您的密碼", "Password"},
        {"请输入您的验证码", "請輸入您的驗證碼", "Code"},
        {"获取验证码", "獲取驗證碼", "Get code"},
        {"注册", "註冊", "Register"},
        {"已有账号？", "已有賬號？", "Have an account? "},
        {"立即登录", "立即登錄", "Sign in"},
        {"密码只支持数字和字母", "密碼只支持數字和字母", "Use letters and digits only"},
        {"注册成功", "註冊成功", "Registered"},
        {"网络错误,请重试", "網絡錯誤,請重試", "Network error, please try again"},
        {"请重新登录", "請重新登錄", "Please sign in again"},
        {"发送成功", "發送成功", "Code sent"},
    });
    // account/ServerLogModel.cpp
    TextForms::addSources("ServerLogModel", {
        {"订单充值增加", "訂單充值增加", "Top-up"},
        {"退充扣除", "退充扣除", "Refund"},
        {"新用户充值赠送", "新用戶充值贈送", "New user gift"},
        {"邀请赠送", "邀請贈送", "Invitation gift"},
        {"卡密充值", "卡密充值", "Redeem code"},
        {"签到奖励", "簽到獎勵", "Check-in reward"},
        {"邀请好友充值返利", "邀請好友充值返利", "Invitation rebate"},
    });
    // account/ServerLogVC.cpp
    TextForms::addSources("ServerLogVC", {
        {"天", "天", " days"},
        {"%1天", "%1天", "%1 d "},
        {"小时", "小時", " h"},
        {"%1小时", "%1小時", "%1 h "},
        {"%1分钟", "%1分鐘", "%1 min"},
        {"邀请记录", "邀請記錄", "Records"},
        {"网络错误,请重试", "網絡錯誤,請重試", "Network error, please try again"},
        {"请重新登录", "請重新登錄", "Please sign in again"},
        {"发送成功", "發送成功", "Code sent"},
    });
    // account/UpdatePswVC.cpp
    TextForms::addSources("UpdatePswVC", {
        {"网络错误,请重试", "網絡錯誤,請重試", "Network error, please try again"},
        {"请重新登录", "請重新登錄", "Please sign in again"},
        {"发送成功", "發送成功", "Code sent"},
    });
    // account/UserInfoModel.cpp
    TextForms::addSources("UserInfoModel", {
        {"天", "天", " days"},
        {"%1天", "%1天", "%1 d "},
        {"小时", "小時", " h"},
        {"%1小时", "%1小時", "%1 h "},
        {"%1分", "%1分", "%1 min"},
        {"已到期，请充值", "已到期，請充值", "Expired, top up"},
    });
    // account/ZKAccountInfo.cpp
    TextForms::addSources("ZKAccountInfo", {
        {"账号信息", "賬號信息", "Account"},
        {"手机号绑定：", "手機號綁定：", "Phone:"},
        {"可以用作登录、找回密码及其他安全保护", "可以用作登錄、找回密碼及其他安全保護", "For sign-in, password reset and safety"},
        {"立即绑定", "立即綁定", "Bind now"},
        {"修改登录密码：", "修改登錄密碼：", "Password:"},
        {"登录账号时需要输入的密码", "登錄賬號時需要輸入的密碼", "The password you sign in with"},
        {"立即修改", "立即修改", "Change"},
        {"退出登录", "退出登錄", "Sign out"},
    });
    // account/ZKBindVC.cpp
    TextForms::addSources("ZKBindVC", {
        {"绑定手机号", "綁定手機號", "Bind a phone"},
        {"    请输入手机号码", "    請輸入手機號碼", "    Phone number"},
        {"    请输入验证码", "    請輸入驗證碼", "    Code"},
        {"    请输入新的的登录密码", "    請輸入新的的登錄密碼", "    New password"},
        {"获取验证码", "獲取驗證碼", "Get code"},
        {"重试", "重試", "Retry"},
        {"确定", "確定", "OK"},
    });
    // account/ZKProfileVC.cpp
    TextForms::addSources("ZKProfileVC", {
        {"退出登录", "退出登錄", "Sign out"},
        {"刷新时长", "刷新時長", "Refresh"},
        {"秒后可再次刷新", "秒後可再次刷新", " s to next refresh"},
        {"普通会员VIP", "普通會員VIP", "VIP"},
        {"超级会员SVIP", "超級會員SVIP", "SVIP"},
        {"前往充值", "前往充值", "Top up"},
        {"优惠券", "優惠券", "Coupons"},
        {"关于我们", "關於我們", "About"},
        {"移动端下载", "移動端下載", "Mobile apps"},
        {"问题反馈", "問題反饋", "Feedback"},
        {"绑定手机号", "綁定手機號", "Bind a phone"},
        {"手机号： ", "手機號： ", "Phone: "},
        {"ID： ", "ID： ", "ID: "},
        {"请登录", "請登錄", "Please sign in"},
        {"前往续费", "前往續費", "Renew"},
        {"正在请求...", "正在請求...", "Loading..."},
        {"刷新时长成功", "刷新時長成功", "Service time refreshed"},
        {"天", "天", " days"},
        {"%1天", "%1天", "%1 d "},
        {"小时", "小時", " h"},
        {"%1小时", "%1小時", "%1 h "},
        {"%1分", "%1分", "%1 min"},
        {"已到期，请充值", "已到期，請充值", "Expired, top up"},
    });
    // account/ZKQRVC.cpp
    TextForms::addSources("ZKQRVC", {
        {"注册", "註冊", "Register"},
        {"账号密码登录", "賬號密碼登錄", "Sign in with a code"},
        {"网络错误,请重试", "網絡錯誤,請重試", "Network error, please try again"},
        {"请重新登录", "請重新登錄", "Please sign in again"},
        {"发送成功", "發送成功", "Code sent"},
    });
    // account/ZKRegVC.cpp
    TextForms::addSources("ZKRegVC", {
        {"Android版扫码下载", "Android版掃碼下載", "Scan for Android"},
        {"iOS版扫码下载", "iOS版掃碼下載", "Scan for iOS"},
        {"发送成功", "發送成功", "Code sent"},
        {"重置密码成功", "重置密碼成功", "Password reset"},
        {"网络错误,请重试", "網絡錯誤,請重試", "Network error, please try again"},
        {"请重新登录", "請重新登錄", "Please sign in again"},
    });
}
