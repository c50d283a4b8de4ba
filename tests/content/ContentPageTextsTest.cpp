// Every content page rendered in each interface language (simplified and
// traditional Chinese, English): no text is cut off by the widget that draws
// it, and every text is in that language except the service's own data
// (questions, messages, links, invitations).

#include <QAbstractScrollArea>
#include <QDir>
#include <QRegularExpression>

#include <functional>

#include "ContentFixture.h"
#include "FeedbackVC.h"
#include "InviteLogVC.h"
#include "InviteVC.h"
#include "LoginManager.h"
#include "MessageVC.h"
#include "MultiLanguageManager.h"
#include "NoticeVC.h"
#include "QAVC.h"
#include "RuleVC.h"
#include "ServiceVC.h"
#include "ShareVC.h"
#include "XWFeedBackVC.h"
#include "ZKDownload.h"
#include "ZKFeedBackVC.h"
#include "ZKMessageVC.h"
#include "ui/RenderProbe.h"

using namespace contenttest;

namespace {

// Gives both tests one list of pages and one way to open and close them. A page takes its texts
// from the shared language manager, so a test sets the language first and only then opens the
// page.
class ContentPageTextsGui : public ContentFixture
{
protected:
    void TearDown() override
    {
        // The language manager is shared by all cases, and other cases compare texts in simplified
        // Chinese, so the language goes back before the common clean-up.
        MultiLanguageManager::shared().setLanguage(InterfaceLanguage::zhHans);
        ContentFixture::TearDown();
    }

    struct Page
    {
        const char *name;
        // Creates the page, shows it and returns the widget to examine. The page is made inside
        // the call, not when the list is built, so each round gets a new one.
        std::function<QWidget *(ContentPageTextsGui &)> open;
    };

    QWidget *shown(BaseVC *page, int settleMs = 600)
    {
        present(page);
        // The predicate is never true, so this waits out the whole of settleMs and gives the
        // page's replies time to arrive. With 16 pages in 3 languages at 600 ms, one test spends
        // about 29 seconds here.
        testenv::waitUntil([] { return false; }, settleMs);
        return page->view();
    }

    std::vector<Page> pages()
    {
        return {
            {"questions", [](ContentPageTextsGui &t) { return t.shown(new QAVC); }},
            {"feedback form", [](ContentPageTextsGui &t) { return t.shown(new XWFeedBackVC); }},
            {"service contacts", [](ContentPageTextsGui &t) { return t.shown(new ServiceVC); }},
            {"service help",
             [](ContentPageTextsGui &t) {
                 auto *p = new ServiceVC;
                 QWidget *v = t.shown(p);
                 // The service page opens on its contacts, so the help list and the feedback form
                 // need a click before their texts can be examined.
                 p->onClickLeft();
                 return v;
             }},
            {"service feedback",
             [](ContentPageTextsGui &t) {
                 auto *p = new ServiceVC;
                 QWidget *v = t.shown(p);
                 p->onClickMid();
                 return v;
             }},
            {"message window", [](ContentPageTextsGui &t) { return t.shown(new MessageVC); }},
            {"invitation log", [](ContentPageTextsGui &t) { return t.shown(new InviteLogVC); }},
            {"rule", [](ContentPageTextsGui &t) { return t.shown(new RuleVC); }},
            {"picture feedback", [](ContentPageTextsGui &t) { return t.shown(new ZKFeedBackVC); }},
            {"feedback page", [](ContentPageTextsGui &t) { return t.shown(new FeedbackVC); }},
            {"message page", [](ContentPageTextsGui &t) { return t.shown(new ZKMessageVC); }},
            {"invitation", [](ContentPageTextsGui &t) { return t.shown(new ZKInviteVC); }},
            {"small invitation", [](ContentPageTextsGui &t) { return t.shown(new InviteVC); }},
            {"download", [](ContentPageTextsGui &t) { return t.shown(new ZKDownload); }},
            {"notice", [](ContentPageTextsGui &t) { return t.shown(new NoticeVC); }},
            {"questions web page", [](ContentPageTextsGui &t) { return t.shown(new QuestionVC); }},
        };
    }

    void closePages()
    {
        for (BaseVC *page : BaseVC::presentedPages())
            page->dismiss(false);
        // Runs the deferred deletes, so the next page is examined alone. Widgets of a closed page
        // must not be used after this.
        settle();
    }
};

// What the service sends is shown as it came.
bool showsData(const QWidget *widget)
{
    // Climbs from the widget through its parents, so a label deep inside a scroll area counts as
    // data as well. A page's own text placed in a scroll area therefore counts as data too.
    // Contact rows are matched by the start of their name, whatever follows it.
    for (const QWidget *w = widget; w; w = w->parentWidget())
        if (qobject_cast<const QAbstractScrollArea *>(w) || w->objectName() == QLatin1String("inviteText") ||
            w->objectName() == QLatin1String("inviteCodeLabel") || w->objectName().startsWith(QLatin1String("contactRow")))
            return true;
    return false;
}

} // namespace

TEST_F(ContentPageTextsGui, NoTextIsCutOffInAnyLanguage)
{
    // A signed-in user with a code, so that the invitation pages are measured with a code to show.
    UserInfoModel user;
    user.invite_code = QStringLiteral("VELTO2026");
    LoginManager::shared().setUserModel(user);
    for (InterfaceLanguage language : {InterfaceLanguage::zhHans, InterfaceLanguage::zhHant, InterfaceLanguage::en}) {
        MultiLanguageManager::shared().setLanguage(language);
        for (const Page &p : pages()) {
            SCOPED_TRACE(std::string(p.name) + " " + std::to_string(int(language)));
            QWidget *view = p.open(*this);
            // Must come before closePages(), which may delete the widgets measured here.
            const QList<renderprobe::Misfit> misfits = renderprobe::clippedTexts(view);
            EXPECT_TRUE(misfits.isEmpty()) << renderprobe::join(misfits).toStdString();
            closePages();
        }
    }
    LoginManager::shared().setUserModel(UserInfoModel());
}

bool hasLatinWord(const QString &text)
{
    // Two Latin letters in a row make a word: "OK" matches, while "3G" or a single "A" doesn't.
    static const QRegularExpression word(QStringLiteral("[A-Za-z]{2,}"));
    return word.match(text).hasMatch();
}

// Every text a page draws itself is in the page's language: English without
// Chinese; traditional Chinese without a simplified form; simplified Chinese
// without an English text left untranslated. The service's own data is shown
// as it came.
TEST_F(ContentPageTextsGui, EveryTextOfThePagesIsInThePagesLanguage)
{
    struct Language
    {
        InterfaceLanguage language;
        const char *name;
        // Tells whether a text is wrong for the language. In simplified Chinese, "Cancel" is
        // foreign but "QQ 群" isn't, because it also holds a Chinese character. Traditional Chinese
        // is tested for simplified forms only, and English for any Chinese character.
        std::function<bool(const QString &)> foreign;
    };
    const Language languages[] = {
        {InterfaceLanguage::zhHans, "zh-Hans",
         [](const QString &t) { return hasLatinWord(t) && !renderprobe::hasHan(t); }},
        {InterfaceLanguage::zhHant, "zh-Hant", [](const QString &t) { return renderprobe::hasSimplifiedForm(t); }},
        {InterfaceLanguage::en, "en", [](const QString &t) { return renderprobe::hasHan(t); }},
    };
    for (const Language &language : languages) {
        MultiLanguageManager::shared().setLanguage(language.language);
        for (const Page &p : pages()) {
            SCOPED_TRACE(std::string(language.name) + " " + p.name);
            QWidget *view = p.open(*this);
            for (const renderprobe::ShownText &text : renderprobe::shownTexts(view, showsData)) {
                EXPECT_FALSE(language.foreign(text.text))
                    << text.widget->metaObject()->className() << " " << text.text.toStdString();
            }
            closePages();
        }
    }
}
