#include "JSActionManager.h"

#include "AlertVC.h"
#include "AppFont.h"
#include "ConfigManager.h"
#include "FlatButton.h"
#include "HUD.h"
#include "ImageAssets.h"
#include "JSActionModel.h"
#include "LayoutPin.h"
#include "Localized.h"
#include "LogManager.h"
#include "ServiceHosts.h"
#include "UrlOpener.h"

#include <QClipboard>
#include <QFontMetrics>
#include <QGuiApplication>

#include <cstdio>

namespace {

QString t(const char *key)
{
    return Localized::string(key);
}

} // namespace

JSActionManager &JSActionManager::shared()
{
    static JSActionManager *instance = new JSActionManager;
    return *instance;
}

bool copyToPasteboard(const QString &text)
{
    if (text.isEmpty())
        return false;
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (!clipboard)
        return false;
    clipboard->setText(text);
    return clipboard->text() == text;
}

void showCopyResult(bool copied)
{
    auto *hud = new HUD(QStringLiteral("正在请求..."));
    if (copied)
        hud->show(t("copy success"), nullptr, HUD::UIStyle::success(ImageAssets::named(QStringLiteral("hud_success"))),
                  false, 1.5);
    else
        hud->show(t("copy failed"), nullptr, HUD::UIStyle::fail(), false, 1.5);
}

ShareModel JSActionManager::shareContent()
{
    if (const auto config = ConfigManager::shared().config(); config && !config->share_info.empty())
        return config->share_info.front();
    ShareModel builtIn;
    builtIn.title = QStringLiteral("Lorin加速器");
    builtIn.content = QStringLiteral("用Lorin！上脸书、玩油管，一键急速连接！");
    builtIn.link_url = serviceWebSite() + QStringLiteral("/lorin/share.html?channel=share");
    return builtIn;
}

void JSActionManager::handle(const QString &text)
{
    const std::optional<JSActionModel> model = JSActionModel::fromText(text);
    if (!model)
        return;
    if (model->funcName == QLatin1String("copy")) {
        if (model->data.isEmpty()) {
            std::printf("copy: nothing to copy\n");
            std::fflush(stdout);
            return;
        }
        showCopyResult(copyToPasteboard(model->data));
    } else if (model->funcName == QLatin1String("share")) {
        const ShareModel share = shareContent();
        const QString message = share.title + QLatin1Char('\n') + QStringLiteral("推广码【") + model->data +
                                QStringLiteral("】") + QLatin1Char('\n') + share.content;
        showShareAlert(message, share.link_url);
    } else if (model->funcName == QLatin1String("buy")) {
        bool ok = false;
        model->data.toLongLong(&ok);
        if (!ok) {
            std::printf("buy 数据无效：%s \n", qPrintable(model->data));
            std::fflush(stdout);
        }
    }
}

AlertVC *JSActionManager::showShareAlert(const QString &text, const QString &link)
{
    auto *box = new AlertVC(t("tips"), QString(), QPixmap(), {t("confirm")}, true);
    box->setItems({t("cancel"), t("copy")});
    box->setAlertTitle(t("share"));
    box->setMessage(text);

    // The link stands below the message, as a link the browser opens.
    auto *linkButton = new FlatButton(box->view());
    linkButton->setObjectName(QStringLiteral("shareLink"));
    linkButton->applyFlatStyle();
    linkButton->setLayerBackgroundColor(Qt::transparent);
    const QFont font = AppFont::named(QStringLiteral("PingFangSC-Regular"), 12);
    // A long address wraps after its separators instead of being cut off.
    QString shown = link;
    for (const QString &separator : {QStringLiteral("/"), QStringLiteral("?"), QStringLiteral("&")})
        shown.replace(separator, separator + QChar(0x200B));
    linkButton->setFlatTitle(shown, QColor(0x14, 0x73, 0xE6), font, Qt::Alignment(box->messageAligment()));
    linkButton->flatCell()->titleLines = 0;
    linkButton->setCursor(Qt::PointingHandCursor);
    const QRectF messageArea(16, AlertVC::kItemHeight + 6, 280 - 32, 190 - 2 * (AlertVC::kItemHeight + 6));
    const qreal h = qMin(messageArea.height() / 2,
                         QFontMetricsF(font).boundingRect(QRectF(0, 0, messageArea.width(), 1000), Qt::TextWordWrap, shown)
                                 .height() + 8);
    LayoutPin::appKitFrame(box->messageBtn(), messageArea.adjusted(0, h, 0, 0));
    LayoutPin::appKitFrame(linkButton, QRectF(messageArea.x(), messageArea.y(), messageArea.width(), h));
    connect(linkButton, &QPushButton::clicked, this, [this, link] { jumpLink(link + QLatin1Char('\n')); });

    const QPointer<AlertVC> weakBox(box);
    const QString copied = text + QLatin1Char('\n') + link;
    box->show(false, true, std::nullopt, [weakBox, copied](const std::optional<VCCompleteDictionary> &result) {
        if (!result || !result->contains(VCCompleteKey{}))
            return;
        if (weakBox)
            weakBox->dismiss(false);
        if (result->value(VCCompleteKey{}).toInt() != 0)
            showCopyResult(copyToPasteboard(copied));
    });
    return box;
}

void JSActionManager::jumpLink(const QString &linkText)
{
    if (!UrlOpener::open(linkText))
        logInfo({QStringLiteral("share link not opened")});
}
