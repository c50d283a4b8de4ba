/*
 * Drives the terms sheet, TextFieldVC, the way a user would and checks what is remembered, when
 * accepting is possible, where the sheet and its buttons stand and which language they speak. The
 * fixture puts a store on a scratch file behind the shared ServiceManager, and writeTerms points
 * the shared deployment settings at a terms file. Tests therefore arrange the terms before they
 * create and present a sheet. A last test checks the common back button of BaseVC against the same
 * language table.
 */
#include "GuiFixture.h"

#include "CryptStore.h"
#include "DefaultCrypt.h"
#include "DeploymentSettings.h"
#include "FlatButton.h"
#include "LocalizableTable.h"
#include "Localized.h"
#include "ServiceManager.h"
#include "TextFieldVC.h"
#include "UserDefaults.h"

#include <QFile>
#include <QTextEdit>
#include <QUuid>

namespace {

class TermsSheetGui : public GuiFixture
{
protected:
    void SetUp() override
    {
        // The base fixture is set up first and torn down last, so what this class adds lives
        // inside its lifetime.
        GuiFixture::SetUp();
        // The random name gives each test its own store, so an acceptance saved by one test can't
        // be read by the next. The terms file has a fixed name and is overwritten instead.
        storePath = testenv::scratchDir() + QStringLiteral("/terms-") + QUuid::createUuid().toString(QUuid::Id128) +
                    QStringLiteral(".json");
        store = std::make_unique<CryptStore>(std::make_shared<DefaultCrypt>(), UserDefaults::atPath(storePath), true,
                                             QStringLiteral("com.velto.terms-test"));
        ServiceManager::resetShared(store.get());
        termsPath = testenv::scratchDir() + QStringLiteral("/terms.txt");
    }
    void TearDown() override
    {
        // The shared manager works on a raw pointer to the store. It has to let go here, before
        // the fixture's destructor frees the store. The settings are shared too and would
        // otherwise carry over into later tests.
        ServiceManager::resetShared(nullptr);
        DeploymentSettings::shared().setValues({});
        GuiFixture::TearDown();
    }

    // The file is closed, and its buffer written out, when f goes out of scope, so the text is
    // complete for a sheet created after the call. ASSERT_TRUE leaves the function it stands in
    // and compiles only because this one returns void.
    void writeTerms(const QByteArray &text)
    {
        QFile f(termsPath);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
        DeploymentSettings::shared().setValues({{"terms_file", termsPath.toStdString()}});
    }

    QString storePath;
    QString termsPath;
    std::unique_ptr<CryptStore> store;
};

TEST_F(TermsSheetGui, AcceptIsRememberedAndClosesTheSheet)
{
    writeTerms("第一条 服务条款\nArticle 1.\n");
    // Establishes that a fresh store starts without acceptance, so the later true must come from
    // the click.
    EXPECT_FALSE(ServiceManager::shared().accept);
    QPointer<TextFieldVC> sheet = new TextFieldVC;
    sheet->present();
    EXPECT_TRUE(sheet->hasTerms());
    EXPECT_EQ(sheet->textView()->toPlainText(), QStringLiteral("第一条 服务条款\nArticle 1.\n"));
    EXPECT_TRUE(sheet->acceptButton()->isEnabled());
    QTest::mouseClick(sheet->acceptButton(), Qt::LeftButton);
    EXPECT_FALSE(sheet->isPresented());
    EXPECT_TRUE(ServiceManager::shared().accept);
    // A new run reads it from the store.
    ServiceManager::resetShared(store.get());
    EXPECT_TRUE(ServiceManager::shared().accept);
    // Reads the store directly as well, which ties the remembered value to this key.
    EXPECT_TRUE(store->boolValue(ServiceManager::ServiceManagerKey));
}

TEST_F(TermsSheetGui, LaterClosesWithoutStoringAnything)
{
    writeTerms("terms");
    auto *sheet = new TextFieldVC;
    sheet->present();
    QTest::mouseClick(sheet->laterButton(), Qt::LeftButton);
    EXPECT_FALSE(sheet->isPresented());
    EXPECT_FALSE(ServiceManager::shared().accept);
    // Rebuilding the manager from the same store shows that nothing was saved, not just that the
    // value in memory stayed false.
    ServiceManager::resetShared(store.get());
    EXPECT_FALSE(ServiceManager::shared().accept);
}

TEST_F(TermsSheetGui, WithoutReadableTermsAcceptStaysDisabled)
{
    // Three ways to have no terms: no setting, a path that can't be opened, and a file holding
    // only white space. The same checks run for each.
    struct Row
    {
        const char *name;
        std::function<void()> arrange;
    };
    const Row rows[] = {
        {"no setting", [] { DeploymentSettings::shared().setValues({}); }},
        {"missing file", [] { DeploymentSettings::shared().setValues({{"terms_file", "/nonexistent/terms.txt"}}); }},
        {"empty file", [this] { writeTerms("  \n"); }},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        row.arrange();
        auto *sheet = new TextFieldVC;
        sheet->present();
        EXPECT_FALSE(sheet->hasTerms());
        EXPECT_FALSE(sheet->acceptButton()->isEnabled());
        EXPECT_EQ(sheet->textView()->toPlainText(), Localized::string("terms unavailable"));
        // A disabled button swallows clicks, so the handler is called directly to show that it
        // refuses on its own when there are no terms.
        sheet->onClickAccept();
        EXPECT_FALSE(ServiceManager::shared().accept);
        // Later has to work even without terms; it also closes this sheet before the next row
        // presents another.
        QTest::mouseClick(sheet->laterButton(), Qt::LeftButton);
        EXPECT_FALSE(sheet->isPresented());
    }
}

TEST_F(TermsSheetGui, TheSheetFitsInsideItsHost)
{
    writeTerms("terms");
    auto *sheet = new TextFieldVC;
    sheet->present(); // slides in from the top
    // The sheet is still moving right after present(). Its geometry is final only once the top
    // edge reaches 0, so measuring earlier would give a position on the way.
    ASSERT_TRUE(testenv::waitUntil([&] { return sheet->view()->geometry().top() == 0; }));
    const QRect inHost = sheet->view()->geometry();
    EXPECT_TRUE(host->rect().contains(inHost)) << inHost.x() << "," << inHost.y() << " " << inHost.width() << "x"
                                               << inHost.height();
    EXPECT_EQ(inHost.size(), QSize(540, 410));
    // Button geometry is relative to the parent, hence the comparison with the view's own
    // rectangle, which starts at 0,0.
    for (FlatButton *b : {sheet->acceptButton(), sheet->laterButton()})
        EXPECT_TRUE(sheet->view()->rect().contains(b->geometry()))
            << b->geometry().x() << "," << b->geometry().y() << " " << b->geometry().width();
    // Later stands 15 left of Accept, Accept 10 from the right edge, both 5 from the bottom.
    EXPECT_EQ(sheet->acceptButton()->geometry(), QRect(540 - 10 - 75, 410 - 5 - 20, 75, 20));
    // Worked out, Accept starts at x = 455 and Later at x = 365, both at y = 385. Later ends at
    // 440, which leaves the gap of 15.
    EXPECT_EQ(sheet->laterButton()->geometry(), QRect(540 - 10 - 75 - 15 - 75, 410 - 5 - 20, 75, 20));
    // An 800 x 600 host gives 600 x 450, three quarters of each side.
    EXPECT_EQ(TextFieldVC::fittedSize(QSizeF(800, 600)), QSizeF(600, 450));
}

TEST_F(TermsSheetGui, TheButtonsFollowTheInterfaceLanguage)
{
    writeTerms("terms");
    auto *sheet = new TextFieldVC;
    sheet->present();
    // The titles the system gives them, translated only in the other languages.
    EXPECT_EQ(sheet->acceptButton()->text(), QStringLiteral("Accept"));
    EXPECT_EQ(sheet->laterButton()->text(), QStringLiteral("Later"));
    // The language changes while the sheet is open, so the titles must follow without a new sheet.
    // The wait allows for an update that arrives through the event loop.
    LocalizableTable::shared().setLanguage(QStringLiteral("zh-Hant"));
    ASSERT_TRUE(testenv::waitUntil([&] { return sheet->acceptButton()->text() == QStringLiteral("同意"); }));
    EXPECT_EQ(sheet->laterButton()->text(), QStringLiteral("稍後"));
    LocalizableTable::shared().setLanguage(QStringLiteral("en"));
    ASSERT_TRUE(testenv::waitUntil([&] { return sheet->acceptButton()->text() == QLatin1String("Accept"); }));
    EXPECT_EQ(sheet->laterButton()->text(), QStringLiteral("Later"));
    LocalizableTable::shared().setLanguage(QStringLiteral("zh-Hans"));
    ASSERT_TRUE(testenv::waitUntil([&] { return sheet->acceptButton()->text() == QStringLiteral("Accept"); }));
    EXPECT_EQ(sheet->laterButton()->text(), QStringLiteral("Later"));
}

} // namespace

namespace {
using BackButtonGui = GuiFixture;

TEST_F(BackButtonGui, TheCommonBackButtonSpeaksTheInterfaceLanguage)
{
    for (const char *language : {"en", "zh-Hans"}) {
        SCOPED_TRACE(language);
        LocalizableTable::shared().setLanguage(QString::fromLatin1(language));
        // string() uses the current language and textIn() the one it is given; they must agree
        // once setLanguage has run.
        EXPECT_EQ(Localized::string("返回"), LocalizableTable::textIn(QString::fromLatin1(language), "返回"));
        EXPECT_EQ(Localized::string("cancel"), LocalizableTable::textIn(QString::fromLatin1(language), "cancel"));
        // A new page is built after each language switch and destroyed at the end of the pass, so
        // the label is checked as created under that language.
        BaseVC page(host);
        FlatButton *back = page.addBackButton();
        // The title sits in a second FlatButton nested inside the back button. findChild searches
        // descendants only, so it can't return the outer button itself.
        auto *label = back->findChild<FlatButton *>();
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->text(), QLatin1String(language) == QLatin1String("en") ? QStringLiteral("Back")
                                                                                : QStringLiteral("返回"));
    }
}

} // namespace
