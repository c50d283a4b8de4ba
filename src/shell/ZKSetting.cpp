#include "ZKSetting.h"

#include "AppDelegate.h"
#include "AppFont.h"
#include "Colors.h"
#include "FlatButton.h"
#include "HUD.h"
#include "LayerView.h"
#include "LayoutPin.h"
#include "Localized.h"
#include "MainVC.h"
#include "MessageBoxVC.h"
#include "base/TimeSource.h"

#include <QCoreApplication>
#include <QPointer>

namespace {

QString t(const char *key)
{
    return Localized::string(key);
}

} // namespace

ZKSetting::ZKSetting(QObject *parent) : WindowPage(parent)
{
    clearData = [](std::function<void(bool)> done) {
        if (AppDelegate *app = AppDelegate::shared())
            app->clearLocalData(std::move(done));
        else
            done(false);
    };
    clearAndQuit = [] {
        if (AppDelegate *app = AppDelegate::shared())
            app->clearDataAndTerminate();
    };
}

ZKSetting::~ZKSetting() = default;

void ZKSetting::setupUI()
{
    QWidget *root = view();
    if (auto *layer = qobject_cast<LayerView *>(root))
        layer->setLayerBackgroundColor(overlayBackgroundColor());

    // The dark panel swallows clicks. It covers the page from x 106 to the
    // right edge (it is not drawn beyond the window).
    m_backView = new FlatButton(root);
    m_backView->setObjectName(QStringLiteral("zkSettingPanel"));
    m_backView->applyFlatStyle();
    m_backView->setText(QString());
    m_backView->setLayerBackgroundColor(colorFromHexString(QStringLiteral("#181A36"), 1.0));
    m_backView->setFocusPolicy(Qt::NoFocus);
    LayoutPin::appKitFrame(m_backView, QRectF(106, 0, mainWidth - 106, mainHeight));

    // The common back button, inside the window's top edge.
    m_backButton = addBackButton();
    LayoutPin::appKitFrame(m_backButton, QRectF(111, mainHeight - 38, 60, 30));
    m_backButton->raise();

    m_clearButton = new FlatButton(root);
    m_clearButton->setObjectName(QStringLiteral("clearAllCaches"));
    m_clearButton->applyFlatStyle();
    m_clearButton->setLayerBackgroundColor(actionBlueColor());
    m_clearButton->setFlatTitle(QString(), Qt::white, AppFont::system(14), Qt::AlignHCenter);
    // Centred on the visible part of the panel.
    LayoutPin::appKitFrame(m_clearButton, QRectF(106 + (mainWidth - 106 - 270) / 2.0, 111, 270, 42));
    connect(m_clearButton, &QPushButton::clicked, this, &ZKSetting::onClickClear);
}

void ZKSetting::retranslate()
{
    m_clearButton->setText(t("清理所有缓存"));
}

void ZKSetting::onClickClose()
{
    dismiss(false);
}

void ZKSetting::onClickClear()
{
    // Clearing signs the user out and removes every stored value: never
    // without the user's word.
    auto *box = new MessageBoxVC;
    box->hintStr = t("清理所有缓存并退出程序?\n登录信息、游戏列表等都将删除。");
    box->ensureStr = t("确定");
    box->cancelStr = t("取消");
    const QPointer<ZKSetting> self(this);
    box->ensureAction = [self] {
        if (self)
            self->clearConfirmed();
    };
    box->show(false, true);
}

void ZKSetting::clearConfirmed()
{
    // Nothing is claimed before it is done: the success text follows the
    // stop and the clearing.
    m_clearButton->setEnabled(false);
    const QPointer<ZKSetting> self(this);
    auto quit = clearAndQuit;
    auto done = [self, quit](bool ok) {
        if (self) {
            self->cleared(ok);
            return;
        }
        if (ok && quit)
            quit();
    };
    if (clearData)
        clearData(done);
    else
        done(false);
}

void ZKSetting::cleared(bool ok)
{
    if (!ok) {
        m_clearButton->setEnabled(true);
        HUD::post(t("清理失败,请重试"), HUD::UIStyle::text(), true, 1.5);
        return;
    }
    (new HUD(QStringLiteral("正在请求...")))->show(t("清理成功,请重新启动程序"), nullptr, HUD::UIStyle::text(), true,
                                                  kQuitDelayMs / 1000.0);
    auto quit = clearAndQuit;
    TimeSource::current().schedule(kQuitDelayMs, QCoreApplication::instance(), [quit] {
        if (quit)
            quit();
    });
}
