// Every purchase page as the gallery shows it, in simplified Chinese,
// traditional Chinese and English: no text is cut off by the widget that
// draws it; in traditional Chinese no simplified form and in English no Han
// character is left outside the service's own data; captions and the
// "paid" buttons read as they should in each language.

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


#include <memory>

namespace {

struct Language
{
    InterfaceLanguage language;
    const char *name;
};
const Language kLanguages[] = {{InterfaceLanguage::zhHans, "zh-Hans"},
                               {InterfaceLanguage::zhHant, "zh-Hant"},
                               {InterfaceLanguage::en, "en"}};

// The texts a page shows outside the service's data, as plain text.
QStringList interfaceTexts(QWidget *host)
{
    QStringList out;
    for (const renderprobe::ShownText &shown : renderprobe::shownTexts(host)) {
        const QVariant plain = shown.widget->property("velto.plainText");
        out.append(plain.isValid() ? plain.toString() : shown.text);
    }
    return out;
}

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
    void forEachPage(InterfaceLanguage language, Check check, const QString &only = QString())
    {
        InterfaceTranslator::shared().setLanguage(language);
        for (const PurchaseGalleryPage &page : purchaseGalleryPages()) {
            if (page.name.startsWith(QLatin1String("purchase-web")))
                continue; // web content: no widgets of ours inside
            if (!only.isEmpty() && page.name != only)
                continue;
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
                const char *suffix = language == InterfaceLanguage::en       ? "-en.png"
                                     : language == InterfaceLanguage::zhHant ? "-zh-Hant.png"
                                                                             : "-zh-Hans.png";
                renderprobe::render(&host).save(dir + QLatin1Char('/') + page.name + QLatin1String(suffix));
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

TEST_F(PurchasePageTextsGui, NoTextIsCutOffInAnyLanguage)
{
    DeploymentSettings::shared().setValues(nlohmann::json::object());
    for (const Language &language : kLanguages) {
        SCOPED_TRACE(language.name);
        forEachPage(language.language, [](QWidget *host) {
            const QList<renderprobe::Misfit> misfits = renderprobe::clippedTexts(host);
            EXPECT_TRUE(misfits.isEmpty()) << renderprobe::join(misfits).toStdString();
        });
    }
}

// In English no text outside the service's data holds Chinese; in
// traditional Chinese none holds a simplified form.
TEST_F(PurchasePageTextsGui, EveryTextOutsideTheDataIsInTheLanguageChosen)
{
    DeploymentSettings::shared().setValues(nlohmann::json::object());
    ASSERT_TRUE(renderprobe::hasSimplifiedForm(QStringLiteral("订单")));
    ASSERT_FALSE(renderprobe::hasSimplifiedForm(QStringLiteral("訂單")));
    struct Foreign
    {
        InterfaceLanguage language;
        const char *name;
        bool (*foreign)(const QString &);
    };
    const Foreign rows[] = {
        {InterfaceLanguage::en, "en", [](const QString &t) { return renderprobe::hasHan(t); }},
        {InterfaceLanguage::zhHant, "zh-Hant", [](const QString &t) { return renderprobe::hasSimplifiedForm(t); }},
    };
    for (const Foreign &row : rows) {
        SCOPED_TRACE(row.name);
        forEachPage(row.language, [&row](QWidget *host) {
            for (const renderprobe::ShownText &shown : renderprobe::shownTexts(host, showsData)) {
                const QVariant plain = shown.widget->property("velto.plainText");
                const QString text = plain.isValid() ? plain.toString() : shown.text;
                EXPECT_FALSE(row.foreign(text)) << shown.widget->metaObject()->className() << " " << text.toStdString();
            }
        });
    }
}

TEST_F(PurchasePageTextsGui, CaptionsAndThePaidButtonsReadAsInEachLanguage)
{
    DeploymentSettings::shared().setValues(nlohmann::json::object());
    struct Row
    {
        const char *page;
        const char *forms[3]; // zh-Hans, zh-Hant, en
    };
    const Row rows[] = {
        {"purchase-orders", {"订单号:VT1000", "訂單號:VT1000", "Order: VT1000"}},
        {"purchase-orders", {"套餐类型:普通月卡", "套餐類型:普通月卡", "Plan: 普通月卡"}},
        {"purchase-payment", {"套餐类型:普通月卡 ", "套餐類型:普通月卡 ", "Plan: 普通月卡 "}},
        {"purchase-payment", {"套餐金额:￥19.99元", "套餐金額:￥19.99元", "Price: ￥19.99 "}},
        // "Payment finished", said by the one who paid, on both dialogs that have it.
        {"purchase-scan-pay", {"支付已完成", "支付已完成", "I have paid"}},
        {"purchase-order-qr", {"已完成支付", "已完成支付", "I have paid"}},
    };
    for (int l = 0; l < 3; ++l) {
        for (const Row &row : rows) {
            SCOPED_TRACE(std::string(kLanguages[l].name) + ", " + row.page);
            forEachPage(
                kLanguages[l].language,
                [&](QWidget *host) {
                    const QStringList texts = interfaceTexts(host);
                    EXPECT_TRUE(texts.contains(QString::fromUtf8(row.forms[l])))
                        << row.forms[l] << " not among: " << texts.join(QStringLiteral(" | ")).toStdString();
                },
                QString::fromLatin1(row.page));
        }
    }
}
