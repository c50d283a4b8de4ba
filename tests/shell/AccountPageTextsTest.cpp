// The account pages rendered in each interface language: their texts follow
// the language, and none is cut off by the widget that draws it.

#include "ShellFixture.h"

#include <QAbstractScrollArea>
#include <QDir>
#include <QTest>

#include "AccountLinks.h"
#include "AccountVerifyVC.h"
#include "CaptchaVC.h"
#include "ChangeSecureTextField.h"
#include "ChangeTextField.h"
#include "ConfigManager.h"
#include "CountDownButton.h"
#include "ForgetPasswordVC.h"
#include "LoginController.h"
#include "Localized.h"
#include "MyBackView.h"
#include "MyVC.h"
#include "MyView.h"
#include "RegVC.h"
#include "RemoteConfigManager.h"
#include "ServerLogVC.h"
#include "UpdatePswVC.h"
#include "UserManager.h"
#include "ZKAccountInfo.h"
#include "ZKBindVC.h"
#include "ZKProfileVC.h"
#include "ZKQRVC.h"
#include "ZKRegVC.h"
#include "AppInfo.h"
#include "KeyEquivalentView.h"
#include "ui/RenderProbe.h"

namespace {

// Opens account pages and widgets one by one on top of the main page's fixture and inspects the
// texts they draw. The table from pages() says how to open each one and whether a user must be
// signed in; a test picks the language, calls prepare(), opens the page, lets it settle, probes it
// and ends with closeAll(). That order matters, since language and session must be in place when
// the page is built, and the next row counts on a signed-out start. Language, configuration, links
// and the user manager are process-wide, so TearDown() puts them back.
class AccountTextsGui : public ShellFixture
{
protected:
    // The base set-up runs first, because the lines below already use its service and store.
    void SetUp() override
    {
        ShellFixture::SetUp();
        // The pages that ask the service at once get quiet answers.
        service->route("mac/Index/Index", FakeService::Reply::ok(nullptr));
        // The two entries here are what the "records" row of pages() waits for: its cell count of
        // 2 must change along with this list.
        service->route("mac/User/serverLog",
                       FakeService::Reply::ok({{"list",
                                                {{{"type", "9"}, {"times", "86400"}, {"created_at", "2026-01-02 10:00:00"}},
                                                 {{"type", "1"}, {"times", "7200"}, {"created_at", "2026-01-01 10:00:00"}}}}}));
        users = std::make_unique<UserManager>(*store);
        UserManager::setShared(users.get());
        // This setting outlives the test object; TearDown() undoes it with AccountLinks::reset().
        AccountLinks::setFactory(AccountLinks::Page::Feedback, [] { return nullptr; });
        ConfigModel config;
        config.is_Check = 0;
        ConfigManager::shared().setConfig(config);
        // The remote configuration as the service gives it: the account tab
        // shows the real website address.
        bool configured = false;
        // The failure callback does nothing, so a failed fetch leaves configured false and appears
        // as the wait below running out.
        RemoteConfigManager::shared().getConfig([&] { configured = true; }, [](const QString &) {});
        ASSERT_TRUE(testenv::waitUntil([&] { return configured; }, 20000));
        // An empty address would fit any widget, and the check of the account tab would prove
        // nothing about the real one.
        ASSERT_FALSE(RemoteConfigManager::shared().model().official_website.isEmpty());
    }

    // Runs in reverse order of dependence. closeAll() still needs users and session, so it comes
    // before both go; the shared pointer is cleared before users.reset(), so it never points to a
    // deleted manager; the base goes last because the manager was built on its store. A test that
    // stopped early at an ASSERT has its pages closed here too.
    void TearDown() override
    {
        MultiLanguageManager::shared().setLanguage(InterfaceLanguage::zhHans);
        closeAll();
        delete hosted;
        AccountLinks::reset();
        ConfigManager::shared().setConfig(std::nullopt);
        UserManager::setShared(nullptr);
        users.reset();
        ShellFixture::TearDown();
    }

    // One row of the table. The name serves both the failure trace and the screenshot's file name,
    // and open builds a new page at each call, so no widget is carried from one language to the
    // next.
    struct Page
    {
        const char *name;
        bool signedIn;
        std::function<QWidget *(AccountTextsGui &)> open;
    };

    // For pages derived from BaseVC. The caller gets only the view; closeAll() later finds the
    // page itself through BaseVC::presentedPages().
    template <typename P>
    static QWidget *present(P *presented)
    {
        presented->show(false, true);
        return presented->view();
    }

    // For plain widgets, which presentedPages() doesn't list. Only one is remembered at a time, so
    // closeAll() must run before the next call, or the earlier widget is no longer deleted.
    QWidget *host(QWidget *w)
    {
        hosted = w;
        w->show();
        return w;
    }

    static std::vector<Page> pages()
    {
        return {
            {"second sign-in", false, [](AccountTextsGui &) { return present(new LoginController); }},
            {"verification", false, [](AccountTextsGui &) { return present(new AccountVerifyVC); }},
            {"verification, retrieve", false,
             [](AccountTextsGui &) {
                 auto *p = new AccountVerifyVC;
                 p->pageTitle = Localized::string("retrieve");
                 return present(p);
             }},
            {"code page", false,
             [](AccountTextsGui &) {
                 auto *p = new CaptchaVC;
                 // Filled in before present(), so the page has its data by the time it is shown.
                 p->registerInfo = RegisterInfo{QStringLiteral("13900139000"), QStringLiteral("x")};
                 return present(p);
             }},
            {"password change", true, [](AccountTextsGui &) { return present(new UpdatePswVC); }},
            {"panel, signed out", false, [](AccountTextsGui &t) { return t.host(new MyView(t.page->view())); }},
            {"panel, signed in", true, [](AccountTextsGui &t) { return t.host(new MyView(t.page->view())); }},
            {"QR sign-in", false, [](AccountTextsGui &) { return present(new ZKQRVC); }},
            {"registration apps", false, [](AccountTextsGui &) { return present(new ZKRegVC); }},
            {"reset", false, [](AccountTextsGui &) { return present(new ForgetPasswordVC); }},
            {"registration", false, [](AccountTextsGui &) { return present(new RegVC); }},
            {"account info", true, [](AccountTextsGui &) { return present(new ZKAccountInfo); }},
            {"phone binding", true, [](AccountTextsGui &) { return present(new ZKBindVC); }},
            {"account page", true, [](AccountTextsGui &) { return present(new MyVC); }},
            {"records", true,
             [](AccountTextsGui &) {
                 auto *p = new ServerLogVC;
                 QWidget *v = present(p);
                 // The cells come from the service's answer, after the page is shown; without the
                 // wait the probe could look at a list still empty.
                 testenv::waitUntil([p] { return p->cells().size() == 2; }, 20000);
                 return v;
             }},
            {"account tab", true, [](AccountTextsGui &t) { return t.host(new MyBackView(t.page->view())); }},
            {"profile", true,
             [](AccountTextsGui &t) {
                 // The frame stands in for the result: it is what gets shown, probed and deleted,
                 // and it gives the profile a fixed size to be laid out in.
                 auto *frame = new QWidget;
                 frame->resize(800, 500);
                 new ZKProfileVC(frame);
                 return t.host(frame);
             }},
        };
    }

    // Signed in means two things here, the session and the user record in users, and closeAll()
    // clears both. A signed-out row does nothing and relies on that clearing.
    void prepare(const Page &p)
    {
        if (p.signedIn) {
            signIn();
            UserInfo info;
            info.phone = QStringLiteral("13800138000");
            info.token = QStringLiteral("T");
            users->setUserInfo(info);
        }
    }

    // Pages go before the session ends, with a settle() between, so the logout doesn't reach pages
    // that are still open.
    void closeAll()
    {
        for (BaseVC *presented : BaseVC::presentedPages())
            presented->dismiss(false);
        delete hosted;
        settle();
        if (session->isSignedIn())
            session->logout();
        users->setUserInfo(std::nullopt);
    }

    // Does nothing unless VELTO_PAGE_SHOTS names a directory, which is created if needed. The
    // whole window is drawn, not just the view.
    void keepShot(QWidget *view, const QString &name)
    {
        const QString dir = qEnvironmentVariable("VELTO_PAGE_SHOTS");
        if (dir.isEmpty())
            return;
        QDir().mkpath(dir);
        renderprobe::render(view->window()).save(dir + QStringLiteral("/account-") + name + QStringLiteral(".png"));
    }

    std::unique_ptr<UserManager> users;
    // Becomes null when the widget is deleted, which makes the repeated deletes in closeAll() and
    // TearDown() harmless.
    QPointer<QWidget> hosted;
};

} // namespace

TEST_F(AccountTextsGui, NoTextIsCutOffInAnyLanguage)
{
    struct Language
    {
        InterfaceLanguage language;
        const char *name;
    };
    for (const Language &language : {Language{InterfaceLanguage::zhHans, "zh-Hans"},
                                     Language{InterfaceLanguage::zhHant, "zh-Hant"},
                                     Language{InterfaceLanguage::en, "en"}}) {
        for (const Page &p : pages()) {
            SCOPED_TRACE(std::string(language.name) + ", " + p.name);
            MultiLanguageManager::shared().setLanguage(language.language);
            prepare(p);
            QWidget *view = p.open(*this);
            settle();
            // Each run of characters other than a to z becomes one hyphen: "panel, signed out" in
            // English gives account-en-panel-signed-out.png. Capitals are replaced as well, so "QR
            // sign-in" ends up as account-en--sign-in.png.
            keepShot(view, QString::fromLatin1(language.name) + QLatin1Char('-') +
                               QString::fromLatin1(p.name).replace(QRegularExpression(QStringLiteral("[^a-z]+")),
                                                                   QStringLiteral("-")));
            const QList<renderprobe::Misfit> misfits = renderprobe::clippedTexts(view);
            // An EXPECT rather than an ASSERT, so one misfit doesn't keep the remaining pages and
            // languages from being checked.
            EXPECT_TRUE(misfits.isEmpty()) << renderprobe::join(misfits).toStdString();
            closeAll();
        }
    }
}

// In English no text of the pages is Chinese; in traditional Chinese none
// holds a simplified form. The language choices name themselves, in their
// own script.
TEST_F(AccountTextsGui, EveryTextOfThePagesIsInTheLanguageChosen)
{
    struct Language
    {
        InterfaceLanguage language;
        const char *name;
        // Returns true for a text that doesn't belong in the language.
        bool (*foreign)(const QString &);
    };
    const Language languages[] = {
        {InterfaceLanguage::en, "en", [](const QString &t) { return renderprobe::hasHan(t); }},
        {InterfaceLanguage::zhHant, "zh-Hant", [](const QString &t) { return renderprobe::hasSimplifiedForm(t); }},
    };
    for (const Language &language : languages) {
        MultiLanguageManager::shared().setLanguage(language.language);
        for (const Page &p : pages()) {
            SCOPED_TRACE(std::string(language.name) + " " + p.name);
            prepare(p);
            QWidget *view = p.open(*this);
            settle();
            for (const renderprobe::ShownText &shown : renderprobe::shownTexts(view)) {
                // Only an exact match is let through; a longer text that contains one of these
                // names is still checked.
                if (shown.text == QStringLiteral("简体中文") || shown.text == QStringLiteral("繁體中文"))
                    continue;
                EXPECT_FALSE(language.foreign(shown.text))
                    << shown.widget->metaObject()->className() << " " << shown.text.toStdString();
            }
            closeAll();
        }
    }
}

// The phone binding page's code button counts its 60 s down by the page's
// clock and then reads "Retry" in the page's language.
TEST_F(AccountTextsGui, ThePhoneBindingCodeButtonReadsRetryInThePagesLanguage)
{
    service->route("mac/member/send_code", FakeService::Reply::ok(nullptr));
    struct Row
    {
        InterfaceLanguage language;
        const char *retry;
    };
    for (const Row &row : {Row{InterfaceLanguage::zhHans, "重试"}, Row{InterfaceLanguage::zhHant, "重試"},
                           Row{InterfaceLanguage::en, "Retry"}}) {
        SCOPED_TRACE(row.retry);
        MultiLanguageManager::shared().setLanguage(row.language);
        auto *bind = new ZKBindVC;
        present(bind);
        settle();
        QTest::keyClicks(bind->accountNumTF(), QStringLiteral("13800138000"));
        click(bind->codeButton());
        // The countdown doesn't start with the click itself but once the routed answer has come
        // in, hence the wait.
        ASSERT_TRUE(testenv::waitUntil([bind] { return bind->codeButton()->isCounting(); }, 20000));
        EXPECT_EQ(bind->codeButton()->text(), QStringLiteral("60 s"));
        // The fixture's clock is moved by hand, so no real minute passes: 60 s less 59 leaves "01
        // s" with the button still disabled, and the last 1000 ms bring it to zero and enable it.
        time->advance(59'000);
        EXPECT_EQ(bind->codeButton()->text(), QStringLiteral("01 s"));
        EXPECT_FALSE(bind->codeButton()->isEnabled());
        time->advance(1000);
        EXPECT_TRUE(bind->codeButton()->isEnabled());
        EXPECT_EQ(bind->codeButton()->text(), QString::fromUtf8(row.retry));
        // The retry text appears only after a countdown, a state the general cut-off test never
        // reaches.
        const QList<renderprobe::Misfit> misfits = renderprobe::clippedTexts(bind->view());
        EXPECT_TRUE(misfits.isEmpty()) << renderprobe::join(misfits).toStdString();
        closeAll();
    }
}

// What the account tab, the verification page and the main page's version
// read in each language, reached by their own clicks and keys.
TEST_F(AccountTextsGui, TheAccountTextsReadInEachLanguage)
{
    struct Row
    {
        InterfaceLanguage language;
        const char *signOut;
        const char *signIn;
        const char *setPassword; // the verification page's word for an empty password
        const char *version;
    };
    const Row rows[] = {
        {InterfaceLanguage::zhHans, "退出", "登录", "请设置密码", "版本号:"},
        {InterfaceLanguage::zhHant, "退出", "登錄", "請設置密碼", "版本號:"},
        {InterfaceLanguage::en, "Sign out", "Sign in", "Please set a password", "Version: "},
    };
    for (const Row &row : rows) {
        // The sign-in word labels the row because it differs in all three, while the sign-out word
        // is the same in both Chinese rows.
        SCOPED_TRACE(row.signIn);
        MultiLanguageManager::shared().setLanguage(row.language);

        auto *tab = new MyBackView(page->view());
        host(tab);
        EXPECT_EQ(tab->switchButton()->text(), QString::fromUtf8(row.signIn));
        // The tab was built signed out and isn't rebuilt, so the new text shows that it follows
        // the session.
        signIn();
        settle();
        EXPECT_EQ(tab->switchButton()->text(), QString::fromUtf8(row.signOut));
        // Also signs out, which the next row needs for its first check of the sign-in word.
        closeAll();

        auto *verify = new AccountVerifyVC;
        present(verify);
        settle();
        verify->accountNumTF()->setFocus();
        QTest::keyClicks(verify->accountNumTF(), QStringLiteral("13800138000"));
        // The number is filled in and the password left empty, so Return brings up the message
        // about the password.
        QTest::keyClick(verify->accountNumTF(), Qt::Key_Return);
        EXPECT_EQ(verify->tipsLab()->text(), QString::fromUtf8(row.setPassword));
        if (row.language == InterfaceLanguage::en)
            EXPECT_NE(verify->tipsLab()->text(), verify->pswTF()->placeholderText()) << "a message, not the placeholder";
        closeAll();

        // The main page is the same object for all rows, so its version text has to follow each
        // change of language. The space after the colon belongs to the English word alone.
        EXPECT_EQ(page->versionButton()->text(), QString::fromUtf8(row.version) + AppInfo::shortVersion());
    }
}
