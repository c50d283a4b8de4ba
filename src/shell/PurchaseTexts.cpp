#include "PurchaseTexts.h"

#include "TextForms.h"

void PurchaseTexts::install()
{
    // purchase/BXOrder.cpp
    TextForms::addSources("BXOrder", {
        {"等待支付", "等待支付", "Waiting for payment"},
        {"支付成功", "支付成功", "Payment received"},
        {"订单已过期", "訂單已過期", "Order expired"},
        {"支付失败", "支付失敗", "Failed"},
        {"订单状态未知", "訂單狀態未知", "Order state unknown"},
    });
    // purchase/BuyVC.cpp
    TextForms::addSources("BuyVC", {
        {"正在请求...", "正在請求...", "Loading..."},
    });
    // purchase/BuyView.cpp
    TextForms::addSources("BuyView", {
        {"天", "天", " days"},
        {"正在下单...", "正在下單...", "Placing order..."},
        {"正在请求...", "正在請求...", "Loading..."},
        {"QQ支付", "QQ支付", "QQ Pay"},
        {"支付宝支付", "支付寶支付", "Alipay"},
        {"微信支付", "微信支付", "WeChat"},
        {"应用内购买（不可用）", "應用內購買（不可用）", "In-app purchase (unavailable)"},
        {"选择支付方式", "選擇支付方式", "Pay with"},
    });
    // purchase/ChargeVC.cpp
    TextForms::addSources("ChargeVC", {
        {"充值", "充值", "Top up"},
        {"订单", "訂單", "Orders"},
        {"1、请先体验，满意后再购买", "1、請先體驗，滿意後再購買", "1. Try first, buy when satisfied"},
        {"2、充值不到账请联系QQ：", "2、充值不到賬請聯繫QQ：", "2. Top-up missing? QQ: "},
        {"，工作时间9:00-23:00", "，工作時間9:00-23:00", ", 9:00-23:00"},
        {"卡密兑换", "卡密兌換", "Redeem"},
        {"普通套餐", "普通套餐", "Standard"},
        {"高级套餐", "高級套餐", "Deluxe"},
        {"国际节点安全访问\n适合Google读新闻、查资料、软件社交等用户",
         "國際節點安全訪問\n適合Google讀新聞、查資料、軟件社交等用戶",
         "Safe international nodes\nFor news, research and social apps"},
        {"线路升级高速流量\n适合YouTube在线观看视频，音乐MV等用户",
         "線路升級高速流量\n適合YouTube在線觀看視頻，音樂MV等用戶",
         "Upgraded fast lines\nFor videos and music"},
    });
    // purchase/CouponListVC.cpp
    TextForms::addSources("CouponListVC", {
        {"全场通用", "全場通用", "Any plan"},
        {"有效期", "有效期", "Valid"},
        {"去使用", "去使用", "Use"},
        {"可使用", "可使用", "Usable"},
        {"已使用", "已使用", "Used"},
        {"已过期", "已過期", "Expired"},
    });
    // purchase/CouponSelectView.cpp
    TextForms::addSources("CouponSelectView", {
        {"折", "折", "/10"},
        {"全场通用", "全場通用", "Any plan"},
        {"选择优惠券", "選擇優惠券", "Choose a coupon"},
        {"暂不使用优惠券", "暫不使用優惠券", "No coupon"},
        {"确定", "確定", "OK"},
    });
    // purchase/KeyCodeVC.cpp
    TextForms::addSources("KeyCodeVC", {
        {"卡密兑换", "卡密兌換", "Redeem"},
        {"卡密订单", "卡密訂單", "History"},
        {"请输入您的卡密", "請輸入您的卡密", "Enter your code"},
        {"1、请先体验，满意后再购买", "1、請先體驗，滿意後再購買", "1. Try first, buy when satisfied"},
        {"2、充值不到账请联系QQ：", "2、充值不到賬請聯繫QQ：", "2. Top-up missing? QQ: "},
        {"，工作时间9:00-23:00", "，工作時間9:00-23:00", ", 9:00-23:00"},
        {"提交", "提交", "Submit"},
        {"卡密兑换记录", "卡密兌換記錄", "Redeemed codes"},
        {"卡密", "卡密", "Code"},
        {"卡密类型", "卡密類型", "Type"},
        {"使用时间", "使用時間", "Used"},
        {"暂无卡密兑换记录", "暫無卡密兌換記錄", "No codes redeemed yet"},
    });
    // purchase/OrderListVC.cpp
    TextForms::addSources("OrderListVC", {
        {"待支付", "待支付", "Unpaid"},
        {"已支付", "已支付", "Paid"},
        {"支付失败", "支付失敗", "Failed"},
        {"申请退款", "申請退款", "Refund asked"},
        {"退款成功", "退款成功", "Refunded"},
        {"退款失败", "退款失敗", "Refund failed"},
        {"状态未知", "狀態未知", "Unknown"},
        {"支付宝支付", "支付寶支付", "Alipay"},
        {"微信支付", "微信支付", "WeChat"},
        {"其他方式", "其他方式", "Other"},
        {"订单号", "訂單號", "Order"},
        {":", ":", ": "},
        {"套餐类型:", "套餐類型:", "Plan: "},
        {"元", "元", " "},
        {"订单", "訂單", "Orders"},
    });
    // purchase/PayCodeVC.cpp
    TextForms::addSources("PayCodeVC", {
        {"已完成支付", "已完成支付", "I have paid"},
    });
    // purchase/PayMethodChoice.cpp
    TextForms::addSources("PayMethodChoice", {
        {"微信支付", "微信支付", "WeChat"},
        {"支付宝支付", "支付寶支付", "Alipay"},
    });
    // purchase/PayWebVC.cpp
    TextForms::addSources("PayWebVC", {
        {"正在请求...", "正在請求...", "Loading..."},
        {"不能重复提交订单", "不能重複提交訂單", "This order was already submitted"},
    });
    // purchase/PaymentVC.cpp
    TextForms::addSources("PaymentVC", {
        {"充值", "充值", "Top up"},
        {"充值账号:", "充值賬號:", "Account: "},
        {"套餐类型:", "套餐類型:", "Plan: "},
        {"套餐金额:", "套餐金額:", "Price: "},
        {"元", "元", " "},
        {"请选择支付方式", "請選擇支付方式", "Pay with"},
        {"提交订单", "提交訂單", "Submit order"},
        {"正在请求...", "正在請求...", "Loading..."},
    });
    // purchase/PurchaseUi.cpp
    TextForms::addSources("PurchaseUi", {
        {"网络错误,请重试", "網絡錯誤,請重試", "Network error, please try again"},
        {"正在请求...", "正在請求...", "Loading..."},
        {"等待支付", "等待支付", "Waiting for payment"},
        {"支付成功", "支付成功", "Payment received"},
        {"订单已过期", "訂單已過期", "Order expired"},
        {"支付失败", "支付失敗", "Failed"},
        {"订单状态未知", "訂單狀態未知", "Order state unknown"},
        {"天", "天", " days"},
        {"QQ支付", "QQ支付", "QQ Pay"},
        {"支付宝支付", "支付寶支付", "Alipay"},
        {"微信支付", "微信支付", "WeChat"},
        {"应用内购买（不可用）", "應用內購買（不可用）", "In-app purchase (unavailable)"},
        {"选择支付方式", "選擇支付方式", "Pay with"},
        {"充值", "充值", "Top up"},
        {"订单", "訂單", "Orders"},
        {"1、请先体验，满意后再购买", "1、請先體驗，滿意後再購買", "1. Try first, buy when satisfied"},
        {"2、充值不到账请联系QQ：", "2、充值不到賬請聯繫QQ：", "2. Top-up missing? QQ: "},
        {"，工作时间9:00-23:00", "，工作時間9:00-23:00", ", 9:00-23:00"},
        {"卡密兑换", "卡密兌換", "Redeem"},
        {"普通套餐", "普通套餐", "Standard"},
        {"高级套餐", "高級套餐", "Deluxe"},
        {"国际节点安全访问\n适合Google读新闻、查资料、软件社交等用户",
         "國際節點安全訪問\n適合Google讀新聞、查資料、軟件社交等用戶",
         "Safe international nodes\nFor news, research and social apps"},
        {"线路升级高速流量\n适合YouTube在线观看视频，音乐MV等用户",
         "線路升級高速流量\n適合YouTube在線觀看視頻，音樂MV等用戶",
         "Upgraded fast lines\nFor videos and music"},
        {"全场通用", "全場通用", "Any plan"},
        {"有效期", "有效期", "Valid"},
        {"去使用", "去使用", "Use"},
        {"可使用", "可使用", "Usable"},
        {"已使用", "已使用", "Used"},
        {"已过期", "已過期", "Expired"},
        {"折", "折", "/10"},
        {"选择优惠券", "選擇優惠券", "Choose a coupon"},
        {"暂不使用优惠券", "暫不使用優惠券", "No coupon"},
        {"确定", "確定", "OK"},
        {"卡密订单", "卡密訂單", "History"},
        {"请输入您的卡密", "請輸入您的卡密", "Enter your code"},
        {"提交", "提交", "Submit"},
        {"卡密兑换记录", "卡密兌換記錄", "Redeemed codes"},
        {"卡密", "卡密", "Code"},
        {"卡密类型", "卡密類型", "Type"},
        {"使用时间", "使用時間", "Used"},
        {"暂无卡密兑换记录", "暫無卡密兌換記錄", "No codes redeemed yet"},
        {"待支付", "待支付", "Unpaid"},
        {"已支付", "已支付", "Paid"},
        {"申请退款", "申請退款", "Refund asked"},
        {"退款成功", "退款成功", "Refunded"},
        {"退款失败", "退款失敗", "Refund failed"},
        {"状态未知", "狀態未知", "Unknown"},
        {"其他方式", "其他方式", "Other"},
        {"订单号", "訂單號", "Order"},
        {"套餐类型:", "套餐類型:", "Plan: "},
        {"元", "元", " "},
        {"已完成支付", "已完成支付", "I have paid"},
        {"不能重复提交订单", "不能重複提交訂單", "This order was already submitted"},
        {"请先登录", "請先登錄", "Please sign in first"},
        {"充值账号:", "充值賬號:", "Account: "},
        {"套餐金额:", "套餐金額:", "Price: "},
        {"请选择支付方式", "請選擇支付方式", "Pay with"},
        {"提交订单", "提交訂單", "Submit order"},
        {"扫码支付", "掃碼支付", "Scan to pay"},
        {"支付已完成", "支付已完成", "I have paid"},
        {"支付超时，请重新下单", "支付超時，請重新下單", "Timed out, please order again"},
        {"VIP套餐", "VIP套餐", "VIP plans"},
        {"可暂停套餐", "可暫停套餐", "Pausable plans"},
        {"请稍候", "請稍候", "Please wait"},
        {"原价：", "原價：", "Was:"},
        {"立即购买", "立即購買", "Buy now"},
        {"可使用优惠券", "可使用優惠券", "Coupons OK"},
        {"天套餐", "天套餐", "-day plan"},
        {"(送", "(送", " (+"},
        {"天)", "天)", " days)"},
        {"普通会员 VIP", "普通會員 VIP", "VIP"},
        {"超级会员 SVIP", "超級會員 SVIP", "Super VIP"},
        {"查看会员权益对比", "查看會員權益對比", "Compare member benefits"},
        {"请使用浏览器或支付宝进行扫码支付", "請使用瀏覽器或支付寶進行掃碼支付", "Scan with a browser or Alipay"},
        {"不要使用微信,QQ", "不要使用微信,QQ", "Not with WeChat or QQ"},
        {"购买套餐：", "購買套餐：", "Plan:"},
        {"优惠券：", "優惠券：", "Coupon:"},
        {"实付金额：", "實付金額：", "To pay:"},
        {"请选择优惠券", "請選擇優惠券", "Choose a coupon"},
        {"暂无优惠券", "暫無優惠券", "No coupons"},
        {"去支付", "去支付", "Pay"},
    });
    // purchase/QRCodeVC.cpp
    TextForms::addSources("QRCodeVC", {
        {"扫码支付", "掃碼支付", "Scan to pay"},
        {"支付已完成", "支付已完成", "I have paid"},
        {"支付超时，请重新下单", "支付超時，請重新下單", "Timed out, please order again"},
        {"正在请求...", "正在請求...", "Loading..."},
        {"支付成功", "支付成功", "Payment received"},
    });
    // purchase/QVChargeVC.cpp
    TextForms::addSources("QVChargeVC", {
        {"VIP套餐", "VIP套餐", "VIP plans"},
        {"可暂停套餐", "可暫停套餐", "Pausable plans"},
        {"正在请求...", "正在請求...", "Loading..."},
        {"请稍候", "請稍候", "Please wait"},
    });
    // purchase/VIPVC.cpp
    TextForms::addSources("VIPVC", {
        {"原价：", "原價：", "Was:"},
        {"立即购买", "立即購買", "Buy now"},
        {"可使用优惠券", "可使用優惠券", "Coupons OK"},
        {"天套餐", "天套餐", "-day plan"},
        {"(送", "(送", " (+"},
        {"天)", "天)", " days)"},
        {"普通会员 VIP", "普通會員 VIP", "VIP"},
        {"超级会员 SVIP", "超級會員 SVIP", "Super VIP"},
        {"查看会员权益对比", "查看會員權益對比", "Compare member benefits"},
    });
    // purchase/ZKPayVC.cpp
    TextForms::addSources("ZKPayVC", {
        {"扫码支付", "掃碼支付", "Scan to pay"},
        {"请使用浏览器或支付宝进行扫码支付", "請使用瀏覽器或支付寶進行掃碼支付", "Scan with a browser or Alipay"},
        {"不要使用微信,QQ", "不要使用微信,QQ", "Not with WeChat or QQ"},
        {"支付超时，请重新下单", "支付超時，請重新下單", "Timed out, please order again"},
        {"购买套餐：", "購買套餐：", "Plan:"},
        {"原价：", "原價：", "Was:"},
        {"优惠券：", "優惠券：", "Coupon:"},
        {"实付金额：", "實付金額：", "To pay:"},
        {"天套餐", "天套餐", "-day plan"},
        {"请选择优惠券", "請選擇優惠券", "Choose a coupon"},
        {"暂无优惠券", "暫無優惠券", "No coupons"},
        {"去支付", "去支付", "Pay"},
        {"折", "折", "/10"},
    });
    // Messages of the service that the purchase pages show (PurchaseUi::showMessage).
    TextForms::addSources("PurchaseUi", {
        {"兑换成功", "兌換成功", "Code redeemed"},
        {"卡密已被使用", "卡密已被使用", "This code was already used"},
        {"卡密不存在", "卡密不存在", "Unknown code"},
        {"优惠券不可用", "優惠券不可用", "This coupon cannot be used"},
        {"套餐不存在", "套餐不存在", "No such plan"},
    });
}
