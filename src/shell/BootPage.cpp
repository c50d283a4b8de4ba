/*
 * Lays a clickable picture with a countdown and a skip button over a host view, driven by one
 * stored configuration record. The constructor builds the widgets first, then reads the record:
 * without a picture address it hides the view and stops there, otherwise it requests the picture,
 * starts the countdown and schedules the hiding. Skip, a picture click and the timer all end in
 * the same hide.
 */
#include "BootPage.h"

#include <QPixmap>

#include "AppFont.h"
#include "Colors.h"
#include "CountDownButton.h"
#include "FlatButton.h"
#include "ImageCache.h"
#include "LayoutPin.h"
#include "Localized.h"
#include "RemoteConfigManager.h"
#include "UrlOpener.h"
#include "base/StringHelper.h"
#include "base/TimeSource.h"

namespace {
// The translation context of the texts written in this file.
constexpr const char *kTexts = "BootPage";
} // namespace

namespace {

// Caps the record's time so that a huge value cannot overflow the int or the timer: 9000 becomes
// 3600 seconds, or 3600000 ms.
constexpr qint64 kMaxBootSeconds = 3600;

FlatButton *clearButton(QWidget *parent)
{
    auto *button = new FlatButton(parent);
    button->applyFlatStyle();
    button->setLayerBackgroundColor(Qt::transparent);
    button->setFlatTitle(QString(), Qt::white, AppFont::system(13), Qt::AlignHCenter);
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

} // namespace

BootPage::BootPage(QWidget *pageView, QObject *parent) : QObject(parent)
{
    m_view = clearButton(pageView);
    m_view->setObjectName(QStringLiteral("bootPage"));
    LayoutPin::fill(m_view);

    m_countDown = new CountDownButton(m_view);
    m_countDown->applyFlatStyle();
    m_countDown->setLayerBackgroundColor(Qt::transparent);
    m_countDown->setFocusPolicy(Qt::NoFocus);
    m_countDown->didChangeBlock = [](CountDownButton *, int seconds) {
        return Localized::text(kTexts, "剩余%1s").arg(seconds);
    };
    m_countDown->didFinishedBlock = [](CountDownButton *, int) { return Localized::text(kTexts, "剩余%1s").arg(0); };
    m_countDown->setTitleColor(lightTextColor());
    LayoutPin::appKitFrame(m_countDown, QRectF(243, 25, 55, 25));

    m_skipButton = clearButton(m_view);
    // Half of the 25 height, which rounds the ends fully.
    m_skipButton->setCornerRadius(12.5);
    m_skipButton->setLayerBorder(Qt::white, 1);
    LayoutPin::appKitFrame(m_skipButton, QRectF(300, 25, 55, 25));
    connect(m_skipButton, &QPushButton::clicked, this, &BootPage::onClickSkip);
    retranslate();

    const BootPageModel boot = RemoteConfigManager::shared().bootPageModel();
    // The child widgets already exist on this path, so retranslate() still works; no timer starts.
    if (boot.img_url.isEmpty()) {
        m_view->hide();
        return;
    }
    loadImage(boot.img_url);
    connect(m_view, &QPushButton::clicked, this, &BootPage::onClickBootpage);
    m_view->show();
    m_view->raise();
    m_countDown->startCountDown(int(qBound<qint64>(0, StringHelper::integerValue(boot.time), kMaxBootSeconds)));
    const double delay = qBound(0.0, StringHelper::doubleValue(boot.time), double(kMaxBootSeconds));
    // The host view owns the widget and may delete it before the timer fires; the guarded pointer
    // then reads null. After an early skip the timer still runs, and hiding again changes nothing.
    const QPointer<FlatButton> view(m_view);
    TimeSource::current().schedule(qint64(delay * 1000), this, [view] {
        if (view)
            view->hide();
    });
}

void BootPage::retranslate()
{
    if (m_skipButton)
        m_skipButton->setText(Localized::text(kTexts, "跳过"));
}

void BootPage::onClickSkip()
{
    if (m_view)
        m_view->hide();
}

void BootPage::onClickBootpage()
{
    onClickSkip();
    // Read again here, so the address opened is the one stored at click time.
    UrlOpener::open(RemoteConfigManager::shared().bootPageModel().target_url);
}

void BootPage::loadImage(const QString &address)
{
    const QUrl url = UrlOpener::parse(address);
    if (!UrlOpener::isOpenable(url))
        return; // shown for its time, without a picture
    // Through the image cache: a raster picture only, decoded at the page's
    // size on a worker.
    FlatButton *view = m_view;
    ImageCache::shared().show(view, url.toString(), [view](const QPixmap &picture) { view->setImage(picture); });
}
