/*
 * Sends JSON messages to JSActionManager and checks what a user would notice: the clipboard, the
 * HUD texts, the share box and the addresses handed to the opener. The fixture puts a known text
 * on the clipboard and records addresses instead of opening them, so a test can also prove that
 * nothing happened. Two plain tests at the end cover which URLs belong to the service and which
 * member id is reported. Settings, opener and id source are shared by the whole process, so each
 * test sets what it needs before it checks.
 */
#include "GuiFixture.h"

#include "AlertVC.h"
#include "ConfigManager.h"
#include "DeploymentSettings.h"
#include "FlatButton.h"
#include "HUD.h"
#include "JSActionManager.h"
#include "JSActionModel.h"
#include "Localized.h"
#include "ServiceHosts.h"
#include "UrlOpener.h"

#include <QClipboard>
#include <QGuiApplication>

namespace {

class JSBridgeGui : public GuiFixture
{
protected:
    void SetUp() override
    {
        GuiFixture::SetUp();
        // The built-in share link starts with this address, so the expected link in the share test
        // depends on it.
        DeploymentSettings::shared().setValues({{"web_site", "https://www.velto.example"}});
        QGuiApplication::clipboard()->setText(QStringLiteral("before"));
        // Returning true reports the address as opened, though it is only recorded.
        UrlOpener::setOpenerForTesting([this](const QUrl &url) {
            opened << url;
            return true;
        });
    }
    void TearDown() override
    {
        // The recorder holds a pointer to this fixture. It must be removed before the fixture
        // goes, or a later link would write into a destroyed list.
        UrlOpener::setOpenerForTesting(nullptr);
        GuiFixture::TearDown();
    }

    // Searches at every depth below the host. HUDs that have ended stay there as hidden children,
    // so they are skipped by their state.
    QStringList hudTexts() const
    {
        QStringList texts;
        for (HUD *hud : host->findChildren<HUD *>())
            if (hud->isShowing())
                texts << hud->message();
        return texts;
    }

    static QString clipboard() { return QGuiApplication::clipboard()->text(); }
    // Gives null both when no page is up and when the last one is not an AlertVC, so callers
    // assert on the result before using it.
    static AlertVC *topAlert()
    {
        const QList<BaseVC *> pages = BaseVC::presentedPages();
        return pages.isEmpty() ? nullptr : qobject_cast<AlertVC *>(pages.last());
    }

    QList<QUrl> opened;
};

TEST_F(JSBridgeGui, CopyPutsTheTextOnTheClipboardAndSaysSo)
{
    JSActionManager::shared().handle(QStringLiteral("{\"funcName\":\"copy\",\"data\":\"邀请码 VELTO-2024\"}"));
    EXPECT_EQ(clipboard(), QStringLiteral("邀请码 VELTO-2024"));
    EXPECT_EQ(hudTexts(), QStringList{Localized::string("copy success")});
    // The system's own text in the first language; translated in the others.
    EXPECT_EQ(Localized::string("copy success"), QStringLiteral("copy success"));
}

TEST_F(JSBridgeGui, MessagesThatCopyNothingClaimNothing)
{
    const char *rows[] = {
        "{\"funcName\":\"copy\",\"data\":\"\"}",     // empty
        "{\"funcName\":\"copy\",\"data\":12}",       // not a text
        "{\"funcName\":\"Copy\",\"data\":\"x\"}",    // other letter case
        "{\"funcName\":\"buy\",\"data\":\"12\"}",    // checked, nothing more
        "{\"funcName\":\"buy\",\"data\":\"12ab\"}",  // a diagnostic line only
        "copy x",                                     // no JSON object
        "[\"copy\",\"x\"]",                          // no JSON object
    };
    // Nothing is reset between the rows. A row that wrongly copied a text would make the following
    // rows fail as well, so the first failing trace is the one to look at.
    for (const char *text : rows) {
        SCOPED_TRACE(text);
        JSActionManager::shared().handle(QString::fromUtf8(text));
        EXPECT_EQ(clipboard(), QStringLiteral("before"));
        EXPECT_TRUE(hudTexts().isEmpty());
        EXPECT_TRUE(BaseVC::presentedPages().isEmpty());
    }
}

TEST_F(JSBridgeGui, TheModelReadsOnlyTextValues)
{
    const auto model = JSActionModel::fromText(QStringLiteral("{\"funcName\":\"share\",\"data\":[1]}"));
    ASSERT_TRUE(model.has_value());
    EXPECT_EQ(model->funcName, QStringLiteral("share"));
    // An array as data does not reject the message: the model is still built, with empty text.
    // Only input that is no JSON object, like the bare string below, gives no model.
    EXPECT_EQ(model->data, QString());
    EXPECT_FALSE(JSActionModel::fromText(QStringLiteral("\"text\"")).has_value());
}

TEST_F(JSBridgeGui, ShareShowsTheBoxWhoseCopyItemCopiesMessageAndLink)
{
    JSActionManager::shared().handle(QStringLiteral("{\"funcName\":\"share\",\"data\":\"X1\"}"));
    AlertVC *box = topAlert();
    ASSERT_NE(box, nullptr);
    // Three parts joined by line breaks: the title, the code from the message's data in its
    // brackets, and the content.
    const QString message = QStringLiteral("Lorin加速器\n推广码【X1】\n用Lorin！上脸书、玩油管，一键急速连接！");
    const QString link = QStringLiteral("https://www.velto.example/lorin/share.html?channel=share");
    EXPECT_EQ(box->message(), message);
    EXPECT_EQ(box->alertTitle(), Localized::string("share"));
    ASSERT_EQ(box->itemBtns().size(), 2);
    EXPECT_EQ(box->itemBtns().at(1)->text(), Localized::string("cancel"));
    EXPECT_EQ(box->itemBtns().at(0)->text(), Localized::string("copy"));
    auto *linkButton = box->view()->findChild<FlatButton *>(QStringLiteral("shareLink"));
    ASSERT_NE(linkButton, nullptr);
    // The button's text carries zero-width spaces so that the long address can wrap. They are
    // taken out before comparing; the address opened and the one copied must not contain them.
    EXPECT_EQ(QString(linkButton->text()).remove(QChar(0x200B)), link);
    // The whole address fits (it wraps after its separators).
    const QRectF needed = linkButton->fontMetrics().boundingRect(QRect(0, 0, linkButton->width(), 1000),
                                                                  Qt::TextWordWrap, linkButton->text());
    EXPECT_LE(needed.width(), linkButton->width());
    EXPECT_LE(needed.height(), linkButton->height());
    // The link stands right below the message, inside the box.
    EXPECT_EQ(linkButton->geometry().top(), box->messageBtn()->geometry().bottom() + 1);
    EXPECT_LE(linkButton->geometry().bottom(), box->itemBtns().at(0)->geometry().top());

    QTest::mouseClick(linkButton, Qt::LeftButton);
    EXPECT_EQ(opened, QList<QUrl>{QUrl(link)});

    QTest::mouseClick(box->itemBtns().at(0), Qt::LeftButton); // copy
    EXPECT_EQ(clipboard(), message + QLatin1Char('\n') + link);
    EXPECT_EQ(hudTexts(), QStringList{Localized::string("copy success")});
    EXPECT_FALSE(box->isPresented());
}

TEST_F(JSBridgeGui, TheRemoteShareEntryWinsOverTheBuiltInOne)
{
    ConfigModel config;
    ShareModel share;
    share.title = QStringLiteral("Velto");
    share.content = QStringLiteral("一起加速");
    // A remote link is used as it stands, without the site address in front and without the
    // built-in path.
    share.link_url = QStringLiteral("https://www.velto.example/s?c=1");
    config.share_info.push_back(share);
    ConfigManager::shared().setConfig(config);
    JSActionManager::shared().handle(QStringLiteral("{\"funcName\":\"share\",\"data\":\"P\"}"));
    // Cleared before the assertions, because a failing ASSERT leaves the test at once and the
    // shared config would leak into later tests. The box keeps what it was built with, so the copy
    // below still gives the remote link.
    ConfigManager::shared().setConfig(std::nullopt);
    AlertVC *box = topAlert();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->message(), QStringLiteral("Velto\n推广码【P】\n一起加速"));
    QTest::mouseClick(box->itemBtns().at(0), Qt::LeftButton);
    EXPECT_EQ(clipboard(), QStringLiteral("Velto\n推广码【P】\n一起加速\nhttps://www.velto.example/s?c=1"));
}

TEST_F(JSBridgeGui, CancelOnlyClosesTheShareBox)
{
    JSActionManager::shared().handle(QStringLiteral("{\"funcName\":\"share\",\"data\":\"X1\"}"));
    AlertVC *box = topAlert();
    ASSERT_NE(box, nullptr);
    // Item 1 is cancel and item 0 is copy, the order checked in the share test.
    QTest::mouseClick(box->itemBtns().at(1), Qt::LeftButton);
    EXPECT_FALSE(box->isPresented());
    EXPECT_EQ(clipboard(), QStringLiteral("before"));
    EXPECT_TRUE(hudTexts().isEmpty());
}

TEST_F(JSBridgeGui, LinksOpenOnlyAsWebAddressesTrimmed)
{
    struct Row
    {
        const char *text;
        const char *opened; // null: refused
    };
    const Row rows[] = {
        {"  https://www.velto.example/a \n", "https://www.velto.example/a"},
        {"http://192.0.2.1/s\n", "http://192.0.2.1/s"},
        {"file:///etc/passwd\n", nullptr},
        {"javascript:alert(1)", nullptr},
        {"velto-pay://order", nullptr},
        {"", nullptr},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.text);
        opened.clear();
        // Surrounding blanks and line breaks are cut before the address is judged. Of the rows,
        // only those with http or https reach the opener; the other schemes and the empty text are
        // dropped.
        JSActionManager::shared().jumpLink(QString::fromLatin1(row.text));
        if (row.opened)
            EXPECT_EQ(opened, QList<QUrl>{QUrl(QString::fromLatin1(row.opened))});
        else
            EXPECT_TRUE(opened.isEmpty());
    }
}

TEST(ServiceHosts, OnlyTheDeploymentsHostsAreTheService)
{
    struct Row
    {
        const char *url;
        bool plainHttpAllowed;
        bool service;
    };
    // The host must match an entry in full: a name that merely begins with pay.velto.example is
    // refused, while letter case does not matter. User info in the address refuses it even when
    // the host matches. The plain-http switch admits http alone, as the ftp and file rows show.
    const Row rows[] = {
        {"https://pay.velto.example/x", false, true},
        {"https://PAY.velto.example/x", false, true},
        {"http://pay.velto.example/x", false, false},
        {"http://pay.velto.example/x", true, true},
        {"https://evil.example/x", true, false},
        {"https://pay.velto.example.evil.example/x", true, false},
        {"https://127.0.0.1:8443/x", false, true},
        {"https://127.0.0.1:9443/x", false, false}, // the entry names its port
        {"https://user:pw@pay.velto.example/x", false, false},
        {"ftp://pay.velto.example/x", true, false},
        {"file:///etc/passwd", true, false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.url);
        // Each row sets the settings anew, since the http switch differs between rows.
        DeploymentSettings::shared().setValues(
            {{"web_hosts", {"pay.velto.example", "127.0.0.1:8443"}}, {"allow_plain_http", row.plainHttpAllowed}});
        EXPECT_EQ(ServiceHosts::isServiceUrl(QUrl(QString::fromLatin1(row.url))), row.service);
    }
    // With no hosts configured no address counts as the service, not even one accepted above.
    DeploymentSettings::shared().setValues({});
    EXPECT_FALSE(ServiceHosts::isServiceUrl(QUrl(QStringLiteral("https://pay.velto.example/"))));
}

TEST(ServiceHosts, TheMemberIdIsZeroUntilSomeoneIsSignedIn)
{
    setWebMemberIdSource(nullptr);
    EXPECT_EQ(webMemberId(), QStringLiteral("0"));
    // A source that returns an empty id is treated like no source at all, so "0" stands for both.
    setWebMemberIdSource([] { return QString(); });
    EXPECT_EQ(webMemberId(), QStringLiteral("0"));
    setWebMemberIdSource([] { return QStringLiteral("77"); });
    EXPECT_EQ(webMemberId(), QStringLiteral("77"));
    setWebMemberIdSource(nullptr);
}

} // namespace
