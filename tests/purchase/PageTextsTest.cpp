// Every purchase page as the gallery shows it, in Chinese and English: no
// text is cut off by the widget that draws it, and in English no Han
// character is left outside the service's own data.

#include <gtest/gtest.h>

#include <QAbstractScrollArea>
#include <QCoreApplication>
#include <QDir>
#include <QWidget>

#include "BaseVC.h"
#include "DeploymentSettings.h"
#include "InterfaceTranslator.h"
#include "LayerView.h"
#include "PresentationHost.h"
#include "PurchaseGalleryPages.h"
#include "PurchaseUi.h"
#include "ui/RenderProbe.h"

namespace {

bool showsData(const QWidget *widget)
{
    if (PurchaseUi::isData(widget))
        return true;
    for (const QWidget *w = widget; w; w = w->parentWidget())
        if (qobject_cast<const QAbstractScrollArea *>(w) && !qobject_cast<const QAbstractScrollArea *>(widget))
            return true;
    return false;
}

class PurchasePageTextsGui : public ::testing::Test
{
protected:
    void TearDown() override { InterfaceTranslator::shared().setLanguage(InterfaceLanguage::zhHans); }

    template <typename Check>
    void forEachPage(InterfaceLanguage language, Check check)
    {
        InterfaceTranslator::shared().setLanguage(language);
        for (const PurchaseGalleryPage &page : purchaseGalleryPages()) {
            if (page.name.startsWith(QLatin1String("purchase-web")))
                continue; // web content: no widgets of ours inside
            SCOPED_TRACE(page.name.toStdString());
            LayerView host;
            host.resize(540, 410);
            PresentationHost::setMainView(&host);
            PresentationHost::setWindowContentView(&host);
            host.show();
            const std::function<void()> cleanup = page.build(&host);
            QCoreApplication::processEvents();
            const QString dir = qEnvironmentVariable("VELTO_PAGE_SHOTS");
            if (!dir.isEmpty()) {
                QDir().mkpath(dir);
                renderprobe::render(&host).save(dir + QLatin1Char('/') + page.name +
                                                (language == InterfaceLanguage::en ? QStringLiteral("-en.png")
                                                                                   : QStringLiteral("-zh.png")));
            }
            check(&host);
            for (BaseVC *presented : BaseVC::presentedPages())
                presented->dismiss(false);
            if (cleanup)
                cleanup();
            for (int i = 0; i < 3; ++i) {
                QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
                QCoreApplication::processEvents();
            }
            PresentationHost::reset();
        }
    }
};

} // namespace

TEST_F(PurchasePageTextsGui, NoTextIsCutOffInEitherLanguage)
{
    DeploymentSettings::shared().setValues(nlohmann::json::object());
    for (InterfaceLanguage language : {InterfaceLanguage::zhHans, InterfaceLanguage::en}) {
        forEachPage(language, [](QWidget *host) {
            const QList<renderprobe::Misfit> misfits = renderprobe::clippedTexts(host);
            EXPECT_TRUE(misfits.isEmpty()) << renderprobe::join(misfits).toStdString();
        });
    }
}

TEST_F(PurchasePageTextsGui, InEnglishNoHanIsLeftOutsideTheData)
{
    DeploymentSettings::shared().setValues(nlohmann::json::object());
    forEachPage(InterfaceLanguage::en, [](QWidget *host) {
        for (const renderprobe::ShownText &shown : renderprobe::shownTexts(host, showsData)) {
            QString text = shown.text;
            const QVariant plain = shown.widget->property("velto.plainText");
            if (plain.isValid())
                text = plain.toString();
            EXPECT_FALSE(renderprobe::hasHan(text)) << shown.widget->metaObject()->className() << " " << text.toStdString();
        }
    });
}
