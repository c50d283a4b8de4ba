// Every page of the gallery rendered in each interface language, as
// `ui-gallery --page NAME --lang LANG` renders it. In English each page shows
// its own words for a text, never the word another page uses for the same
// Chinese text, and a text its page has no translation for shows as written.
// In traditional Chinese no page shows a simplified form, and in simplified
// Chinese no traditional one, apart from the service's data that a page shows
// as it comes (in English too). The proxy client's windows have only Chinese and English
// texts: in traditional Chinese they show their Chinese ones; the quit's
// keyring dialog has traditional ones too, and is held to the rule above.

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>

#include "GalleryPages.h"
#include "InterfaceTranslator.h"
#include "ProxyGalleryPages.h"
#include "ui/RenderProbe.h"

namespace {

struct PageTexts
{
    const char *page;
    std::vector<const char *> shown;    // each shown as a whole text of a widget
    std::vector<const char *> notShown; // no widget's text contains these
};

const std::vector<PageTexts> &englishTable()
{
    static const std::vector<PageTexts> rows = {
        // "提交" on the service page's feedback tab and in the picture
        // feedback window sends the report; only the account page binds a code.
        {"content-service-feedback", {"Submit"}, {"Bind"}},
        {"content-picture-feedback", {"Submit"}, {"Bind"}},
        {"account-page", {"Bind"}, {"Submit"}},
        // "发送" on the feedback page sends the report, not a code.
        {"content-feedback-page", {"Send"}, {"Send code"}},
        // The invitation log's reward counts day(s), not the plans' days.
        {"content-invite-log", {"Reward 2 day(s)", "Invalid"}, {" days"}},
        // The terms sheet's own titles.
        {"terms", {"Later", "Accept"}, {}},
        // The code page's button sends a code; the service's own message
        // stays as the service wrote it.
        {"account-code", {"Send code", "验证码错误"}, {}},
        // Contact labels are the service's data and stay as configured.
        {"content-service-contact",
         {"客服QQ: 800012345", "客服邮箱: help@example.com", "在线客服: www.example.com", "Scan to follow us"},
         {}},
    };
    return rows;
}

QStringList textsOf(QWidget *root)
{
    QStringList texts;
    for (const renderprobe::ShownText &shown : renderprobe::shownTexts(root))
        texts << shown.text;
    return texts;
}

class GalleryTextsGui : public ::testing::TestWithParam<const char *>
{
protected:
    void TearDown() override { InterfaceTranslator::shared().setLanguage(InterfaceLanguage::zhHans); }

    // The texts of a page rendered in a language; empty when it did not render.
    std::optional<QStringList> render(const QString &name, const QString &language)
    {
        QStringList texts;
        const QString output = dir.filePath(name + QLatin1Char('-') + language + QStringLiteral(".png"));
        if (renderPage(name, language, output, [&](QWidget *page) { texts = textsOf(page); }) != 0)
            return std::nullopt;
        if (!QFileInfo(output).size())
            return std::nullopt;
        return texts;
    }

    QTemporaryDir dir;
};

void expectEnglishTable(const QString &name, const QStringList &texts)
{
    for (const PageTexts &row : englishTable()) {
        if (name != QString::fromUtf8(row.page))
            continue;
        for (const char *text : row.shown)
            EXPECT_TRUE(texts.contains(QString::fromUtf8(text)))
                << "missing \"" << text << "\" in: " << texts.join(QStringLiteral(" | ")).toStdString();
        for (const char *text : row.notShown)
            for (const QString &shown : texts)
                EXPECT_FALSE(shown.contains(QString::fromUtf8(text)))
                    << "\"" << text << "\" shown as \"" << shown.toStdString() << "\"";
    }
}

TEST_P(GalleryTextsGui, EveryPageShowsTheFormsOfItsLanguage)
{
    ASSERT_TRUE(dir.isValid());
    const QString language = QString::fromLatin1(GetParam());
    const QStringList names = galleryPageNames();
    for (const PageTexts &row : englishTable())
        ASSERT_TRUE(names.contains(QString::fromUtf8(row.page))) << row.page;
    const QStringList proxyPages = proxyGalleryPageNames();
    ASSERT_FALSE(proxyPages.isEmpty());
    for (const QString &name : names) {
        SCOPED_TRACE(name.toStdString());
        const std::optional<QStringList> texts = render(name, language);
        ASSERT_TRUE(texts) << "not rendered";
        if (language == QLatin1String("en")) {
            expectEnglishTable(name, *texts);
            continue;
        }
        if (language == QLatin1String("zh-Hant") && proxyPages.contains(name) &&
            name != QLatin1String("proxy-keyring-quit")) {
            const std::optional<QStringList> chinese = render(name, QStringLiteral("zh-Hans"));
            ASSERT_TRUE(chinese);
            EXPECT_EQ(*texts, *chinese);
            continue;
        }
        QStringList wrong = renderprobe::inScript(*texts, language == QLatin1String("zh-Hant") ? renderprobe::simplifiedOnly() : renderprobe::traditionalOnly());
        if (wrong.isEmpty())
            continue;
        // What the page also shows in English is the service's data (or the
        // language names), shown as it comes in every language.
        const std::optional<QStringList> english = render(name, QStringLiteral("en"));
        ASSERT_TRUE(english);
        wrong.removeIf([&](const QString &text) { return english->contains(text); });
        EXPECT_TRUE(wrong.isEmpty()) << "in the other script: " << wrong.join(QStringLiteral(" | ")).toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Languages, GalleryTextsGui, ::testing::Values("zh-Hans", "zh-Hant", "en"),
                         [](const ::testing::TestParamInfo<const char *> &info) {
                             return QString::fromLatin1(info.param).remove(QLatin1Char('-')).toStdString();
                         });

} // namespace
