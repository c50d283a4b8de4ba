// The content pages against the development service's content over real
// sockets: questions, feedback, the service page, the invitation log, the
// rule page and the main page's openers.

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include "ContentFixture.h"
#include "DesktopOpener.h"
#include "FlatButton.h"
#include "HtmlLabel.h"
#include "HtmlView.h"
#include "ImageAssets.h"
#include "ImageCache.h"
#include "InviteVC.h"
#include "LoginManager.h"
#include "InviteLogVC.h"
#include "MainContentParts.h"
#include "MainVC.h"
#include "base/NotificationCenter.h"
#include "base/NotificationNames.h"
#include "MessageCell.h"
#include "ZKFeedBackVC.h"
#include "MessageManager.h"
#include "MessageVC.h"
#include "MsgBackView.h"
#include "URLView.h"
#include "QAVC.h"
#include "RowTable.h"
#include "RuleVC.h"
#include "ServiceVC.h"
#include "SpotLightManager.h"
#include "XWFeedBackVC.h"

using namespace contenttest;
using Reply = FakeService::Reply;

namespace {

class ContentPagesGui : public ContentFixture
{
};

// Builds the body of a questions reply with fixed titles, so two lists differ only in their
// answers. The JSON library turns a brace list of string-led pairs into an object and other lists
// into an array: here an object whose "list" is an array of two objects.
nlohmann::json questions(const char *first, const char *second)
{
    return {{"list", {{{"title", "第一题"}, {"content", first}}, {{"title", "第二题"}, {"content", second}}}}};
}

} // namespace

// The first answer mixes bold text, a picture and a script, the second is plain text. After a
// second reply the same row widget must show the new answer without any rest of the old one.
TEST_F(ContentPagesGui, QuestionsShowTheirAnswersAndAReusedRowNeverShowsTheOldOne)
{
    service->route("mac/Config/Questions",
                   Reply::ok(questions("<p>答案<b>一</b><img src=\"http://127.0.0.1:9/x.png\"><script>x()</script></p>",
                                       "纯文本答案")));
    // The route has to be set before this, because the page asks for its questions by itself when
    // it opens.
    QAVC *page = present(new QAVC);
    ASSERT_TRUE(waitFor([&] { return page->tableView()->rowCount() == 2; }));
    auto *first = qobject_cast<QACell *>(page->tableView()->rowView(0));
    ASSERT_TRUE(first);
    EXPECT_EQ(first->timeLabel()->text(), QStringLiteral("第一题"));
    // The answer arrives as 答案<b>一</b>, so finding the characters side by side shows that the
    // markup was rendered and not printed.
    EXPECT_TRUE(first->webView()->toPlainText().contains(QStringLiteral("答案一")));
    EXPECT_FALSE(first->webView()->toPlainText().contains(QStringLiteral("x()"))); // no script text shown
    EXPECT_EQ(service->requests("mac/Config/Questions").front().params.value("keyword").toString(), QString());

    // A second list through the same rows.
    service->route("mac/Config/Questions", Reply::ok(questions("新的答案", "另一个")));
    page->requestQuestions();
    // Both lists have two entries, so the row count can't tell when the second one has arrived;
    // the row's own content can.
    ASSERT_TRUE(waitFor([&] { return first->model().content == QStringLiteral("新的答案"); }));
    // The same pointer shows that the row was reused and not rebuilt, which gives the next check
    // its meaning.
    EXPECT_EQ(page->tableView()->rowView(0), first);
    EXPECT_FALSE(first->webView()->toPlainText().contains(QStringLiteral("答案一")));
    EXPECT_TRUE(first->webView()->toPlainText().contains(QStringLiteral("新的答案")));
}

TEST_F(ContentPagesGui, AFailedQuestionsRequestSaysTheServicesMessageOrTheNetworkText)
{
    // An error reply carries a text of the service, and the page shows that text as it is. The
    // second half answers with an HTML error page, which has no such text, so the client's own
    // network message is expected.
    service->route("mac/Config/Questions", Reply::error(100500, "服务维护中"));
    QAVC *page = present(new QAVC);
    ASSERT_TRUE(waitFor([&] { return hudText(page->view()) == QStringLiteral("服务维护中"); }));
    EXPECT_EQ(page->tableView()->rowCount(), 0);
    page->dismiss(false);
    settle();

    service->route("mac/Config/Questions", Reply::of(FakeService::Mode::Html500));
    QAVC *second = present(new QAVC);
    ASSERT_TRUE(waitFor([&] { return hudText(second->view()) == QStringLiteral("网络错误,请重试"); }));
}

TEST_F(ContentPagesGui, TheFeedbackFormSendsOnceWithItsDevice)
{
    // Time moves only when the case advances it, so the moment at which the page closes can be
    // checked exactly.
    ManualTimeSource clock;
    TimeSource::setCurrent(&clock);
    XWFeedBackVC *page = present(new XWFeedBackVC);
    page->contentTextView()->setText(QStringLiteral("连不上 东京"));
    page->accountNumTF()->setText(QStringLiteral("me@example.com"));
    page->feedback();
    EXPECT_FALSE(page->confirmButton()->isEnabled()); // no second send while one is out
    // Calls the method directly, so the disabled button isn't what stops it. The count of one
    // request below shows that the page itself refuses a second send.
    page->feedback();
    ASSERT_TRUE(waitFor([&] { return hudText(page->view()) == QStringLiteral("反馈成功"); }));
    ASSERT_EQ(count("mac/Feed/Feedback"), 1u);
    const FakeService::Request sent = service->requests("mac/Feed/Feedback").front();
    EXPECT_EQ(sent.rejection, std::string());
    EXPECT_EQ(sent.params.value("type").toString(), QStringLiteral("3"));
    // The space typed between the two words is expected at the service as a plus sign.
    EXPECT_EQ(sent.params.value("content").toString(), QStringLiteral("连不上+东京"));
    EXPECT_EQ(sent.params.value("contact").toString(), QStringLiteral("me@example.com"));
    EXPECT_FALSE(sent.params.value("client_info").toString().isEmpty());
    EXPECT_EQ(hudText(page->view()), QStringLiteral("反馈成功"));
    // The page may delete itself once it has closed, so from here on it is reached through a
    // guarded pointer, and a deleted page counts as closed.
    QPointer<XWFeedBackVC> guard(page);
    EXPECT_TRUE(page->isPresented());
    // The page stays for 1500 ms after the success message: at 1400 it must still be there, 100
    // more reach the limit, and another 500 let the fade finish.
    clock.advance(1400);
    EXPECT_TRUE(guard && guard->isPresented());
    clock.advance(100);
    clock.advance(500); // the fade
    settle();
    EXPECT_TRUE(!guard || !guard->isPresented());
}

TEST_F(ContentPagesGui, AFailedFeedbackKeepsTheFormWithItsTexts)
{
    service->route("mac/Feed/Feedback", Reply::error(100300, "提交太频繁"));
    XWFeedBackVC *page = present(new XWFeedBackVC);
    page->contentTextView()->setText(QStringLiteral("内容"));
    page->feedback();
    ASSERT_TRUE(waitFor([&] { return hudText(page->view()) == QStringLiteral("提交太频繁"); }));
    EXPECT_TRUE(page->isPresented());
    EXPECT_EQ(page->contentTextView()->text(), QStringLiteral("内容"));
    // The button was disabled by the send; it must come back after a failure so the user can try
    // again with the text still in place.
    EXPECT_TRUE(page->confirmButton()->isEnabled());
}

TEST_F(ContentPagesGui, TheServicePageOpensOnContactsWhoseRowsOpenTheirLinks)
{
    // One contact of each kind: the first has a text and no address, so its button copies; the
    // second has both and the third only an address, so their buttons open a link.
    MyConfig config;
    config.contact_title_1 = QStringLiteral("QQ: ");
    config.contact_text_1 = QStringLiteral("800012345");
    config.contact_title_2 = QStringLiteral("Web: ");
    config.contact_text_2 = QStringLiteral("www.example.com");
    config.contact_url_2 = QStringLiteral("https://www.example.com/support");
    config.contact_title_3 = QStringLiteral("Other: ");
    config.contact_url_3 = QStringLiteral("mailto:support@example.com");
    RemoteConfigManager::shared().setModelForTesting(config);
    ServiceVC *page = present(new ServiceVC);
    EXPECT_EQ(page->selection(), ServiceVC::Selection::right);
    EXPECT_TRUE(page->rightView()->isVisible());
    EXPECT_FALSE(page->leftView()->isVisible());
    EXPECT_EQ(page->rightButton()->flatTitleColor(), ServiceVC::selectedTabColor());
    EXPECT_EQ(page->leftButton()->flatTitleColor(), ServiceVC::tabColor());
    EXPECT_EQ(page->contactRow(0)->text(), QStringLiteral("QQ: 800012345"));
    EXPECT_EQ(page->contactAction(0)->text(), QStringLiteral("复制"));
    EXPECT_EQ(page->contactAction(1)->text(), QStringLiteral("跳转"));
    EXPECT_EQ(page->contactAction(2)->text(), QStringLiteral("跳转"));

    // The desktop's own opener takes the links (the client's opener hands
    // them on as in use), one program per scheme.
    UrlOpener::setOpenerForTesting(nullptr);
    // Schemes that must be refused have a program here as well. If the client let a file or
    // javascript address through, it would be recorded, so an unchanged list means that the client
    // held it back.
    DesktopOpener desktop({QStringLiteral("https"), QStringLiteral("http"), QStringLiteral("mailto"),
                           QStringLiteral("tencent"), QStringLiteral("weixin"), QStringLiteral("file"),
                           QStringLiteral("javascript"), QStringLiteral("data")});
    auto click = [&](int row) {
        QTest::mouseClick(page->contactAction(row), Qt::LeftButton, Qt::NoModifier,
                          page->contactAction(row)->rect().center());
    };

    // A known text goes in first, so the check after the click can't pass on something copied
    // earlier.
    QApplication::clipboard()->setText(QStringLiteral("before"));
    click(0);
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("800012345"));
    EXPECT_EQ(hudText(page->view()), QStringLiteral("复制成功"));
    EXPECT_TRUE(desktop.opened.isEmpty());

    struct Case
    {
        const char *address;
        bool opens;
    };
    // Accepted are web addresses with a host, mail and the two chat schemes, also with spaces
    // around them. Refused are local files in either letter case, script and data addresses, https
    // without a host, and texts without a scheme. In "C:/Windows/notepad.exe" the drive letter
    // reads as a scheme, which isn't an accepted one either.
    const Case cases[] = {
        {"https://www.example.com/support", true},
        {"http://kf.example.com/chat?id=7", true},
        {"mailto:support@example.com", true},
        {"tencent://message/?uin=800012345&Site=&Menu=yes", true},
        {"weixin://dl/chat", true},
        {" mailto:support@example.com ", true},
        {"file:///etc/passwd", false},
        {"FILE:///etc/hostname", false},
        {"javascript:alert(1)", false},
        {"data:text/html,<script>alert(1)</script>", false},
        {"https:///no-host", false},
        {"not an address", false},
        {"www.example.com", false},
        {"C:/Windows/notepad.exe", false},
    };
    // The third row reads its address at the moment of the click.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.address);
        config.contact_url_3 = QString::fromUtf8(c.address);
        // The page stays open while its configuration changes, so each round also shows that the
        // address isn't kept from the time the page was built.
        RemoteConfigManager::shared().setModelForTesting(config);
        const qsizetype before = desktop.opened.size();
        // hudText() returns the first HUD still showing, so one left from the round before would
        // be taken for this click's answer. findChildren() returns a list of its own, which makes
        // deleting inside the loop possible.
        for (HUD *hud : page->view()->findChildren<HUD *>())
            delete hud;
        click(2);
        settle();
        if (c.opens) {
            ASSERT_EQ(desktop.opened.size(), before + 1);
            // The desktop gets the address without its outer spaces, so the expected value is
            // trimmed too.
            EXPECT_EQ(desktop.opened.last(), QUrl(QString::fromUtf8(c.address).trimmed()));
            EXPECT_EQ(hudText(page->view()), QString());
        } else {
            EXPECT_EQ(desktop.opened.size(), before);
            EXPECT_EQ(hudText(page->view()), QStringLiteral("不支持打开此地址"));
        }
    }
    click(1);
    ASSERT_FALSE(desktop.opened.isEmpty());
    EXPECT_EQ(desktop.opened.last(), QUrl(QStringLiteral("https://www.example.com/support")));
    // The clipboard still holds the number copied from the first row, so none of the link rows
    // wrote to it.
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("800012345"));
}

TEST_F(ContentPagesGui, TheHelpListOpensOneQuestionAtATime)
{
    ServiceVC *page = present(new ServiceVC);
    page->onClickLeft();
    // The three questions come from the demo content that the fixture installs.
    ASSERT_TRUE(waitFor([&] { return page->helpItems().size() == 3; }));
    EXPECT_TRUE(page->leftView()->isVisible());
    page->helpItems().at(1)->onClick();
    // The items are fetched again on each try and not kept across the click, and the size is
    // tested first because at() must not be called past the end of a list.
    ASSERT_TRUE(waitFor([&] { return page->helpItems().size() == 3 && page->helpItems().at(1)->model()->selected; }));
    settle();
    // Asks for visibility relative to the item itself, so the result doesn't depend on whether the
    // widgets around it are on screen.
    EXPECT_TRUE(page->helpItems().at(1)->contentLabel()->isVisibleTo(page->helpItems().at(1)));
    EXPECT_FALSE(page->helpItems().at(1)->contentLabel()->toPlainText().contains(QLatin1Char('<')));
    page->helpItems().at(2)->onClick();
    ASSERT_TRUE(waitFor([&] { return page->helpItems().size() == 3 && page->helpItems().at(2)->model()->selected; }));
    // Opening the third question must have closed the second.
    EXPECT_FALSE(page->helpDataList().at(1)->selected);
}

TEST_F(ContentPagesGui, TheServiceFeedbackSendsItsCategory)
{
    ServiceVC *page = present(new ServiceVC);
    page->onClickMid();
    EXPECT_TRUE(page->midView()->isVisible());
    // The left category is chosen from the start, so the first report goes out without a choice by
    // the user and is expected as type 1; the right one is type 3.
    EXPECT_TRUE(page->leftItem()->selected());
    page->contentTextView()->setText(QStringLiteral("充值未到账"));
    page->submitButton()->click();
    ASSERT_TRUE(waitFor([&] { return count("mac/Feed/Feedback") == 1; }));
    page->rightItem()->actionButton()->click();
    EXPECT_TRUE(page->rightItem()->selected());
    EXPECT_FALSE(page->leftItem()->selected());
    // The request can reach the service before the page has its reply, and until then the button
    // is disabled and a click on it would do nothing. Without this wait the second report might
    // never be sent.
    ASSERT_TRUE(waitFor([&] { return page->submitButton()->isEnabled(); }));
    page->submitButton()->click();
    ASSERT_TRUE(waitFor([&] { return count("mac/Feed/Feedback") == 2; }));
    const auto sent = service->requests("mac/Feed/Feedback");
    EXPECT_EQ(sent[0].params.value("type").toString(), QStringLiteral("1"));
    EXPECT_EQ(sent[1].params.value("type").toString(), QStringLiteral("3"));
    ASSERT_TRUE(waitFor([&] { return hudText(page->view()) == QStringLiteral("反馈成功"); }));
    // Unlike the separate feedback form, the service page stays open after a successful report.
    EXPECT_TRUE(page->isPresented());
}

TEST_F(ContentPagesGui, TheInvitationLogShowsNumbersAndStringsAsTheServiceSentThem)
{
    // The rows differ in the type of their values as well as in the values: status and reward come
    // as strings in the first and third rows and as numbers in the second. The dates are a full
    // one, an empty one and a text that is no date.
    service->route("mac/User/InviteLog",
                   Reply::ok(nlohmann::json::parse(R"({"list":[
        {"phone":"138****0001","status":"1","reward_times":"86400","created_at":"2020-03-05 08:09:10"},
        {"phone":"139****0002","status":0,"reward_times":3600,"created_at":""},
        {"phone":"137****0003","status":"0","reward_times":"86400","created_at":"soon"}]})")));
    InviteLogVC *page = present(new InviteLogVC);
    EXPECT_EQ(page->view()->size(), QSize(181, 175));
    ASSERT_TRUE(waitFor([&] { return page->tableView()->rowCount() == 3; }));
    auto row = [&](int i) { return qobject_cast<InviteLogCell *>(page->tableView()->rowView(i)); };
    EXPECT_EQ(row(0)->phoneLable()->text(), QStringLiteral("138****0001"));
    // 86400 seconds make one day. The second row, with its numbers, is expected to read as a
    // success with 0 minutes, while the string "0" in the third row reads as an invalid
    // invitation.
    EXPECT_EQ(row(0)->hintLabel()->text(), QStringLiteral("邀请成功,奖励1天"));
    // Only the day is kept from a full date and time. An empty date stays empty, and a text that
    // can't be read as a date is shown unchanged.
    EXPECT_EQ(row(0)->timeLabel()->text(), QStringLiteral("2020-03-05"));
    EXPECT_EQ(row(1)->hintLabel()->text(), QStringLiteral("邀请成功,奖励0分钟"));
    EXPECT_EQ(row(1)->timeLabel()->text(), QString());
    EXPECT_EQ(row(2)->hintLabel()->text(), QStringLiteral("邀请无效"));
    EXPECT_EQ(row(2)->timeLabel()->text(), QStringLiteral("soon"));
    EXPECT_EQ(row(0)->height(), 15);
}

// The full invitation page shows its own QR picture and the counts of the
// user's invitation log; "保存到本地" saves the picture shown and "复制链接"
// copies the link of the user's code.
TEST_F(ContentPagesGui, TheInvitationPageShowsItsPictureAndTheCountsOfTheLog)
{
    service->route("mac/User/InviteLog",
                   Reply::ok(nlohmann::json::parse(R"({"list":[
        {"phone":"138****0001","status":"1","reward_times":"86400","created_at":"2020-03-05 08:09:10"},
        {"phone":"139****0002","status":"1","reward_times":"172800","created_at":""},
        {"phone":"137****0003","status":"0","reward_times":"86400","created_at":""}]})")));
    // The page must show this very picture, and the saved file is compared with it as well.
    const QImage picture = ImageAssets::named(QStringLiteral("qr_android")).toImage();
    ASSERT_FALSE(picture.isNull()) << "the picture is among the client's own";
    struct Case
    {
        const char *name;
        const char *code;
    };
    for (const Case &c : {Case{"signed in", "VELTO2026"}, Case{"signed out", ""}}) {
        SCOPED_TRACE(c.name);
        UserInfoModel user;
        user.invite_code = QString::fromLatin1(c.code);
        LoginManager::shared().setUserModel(user);
        // Taken anew in each round because the service keeps its requests from the round before;
        // opening the page must add exactly one.
        const size_t asked = count("mac/User/InviteLog");
        ZKInviteVC *page = present(new ZKInviteVC);
        EXPECT_EQ(page->codeImage()->pixmap().toImage(), picture);
        ASSERT_TRUE(waitFor([&] { return page->countLine()->text() == QStringLiteral("邀请人数  3"); }));
        // The two valid invitations give 86400 + 172800 seconds, which is 1 + 2 = 3 days. The
        // invalid one counts among the 3 people but adds no day; with it the line would say 4.
        EXPECT_EQ(page->daysLine()->text(), QStringLiteral("已获天数  3"));
        EXPECT_EQ(count("mac/User/InviteLog"), asked + 1);

        const QString path = freshDir(QStringLiteral("invite")) + QStringLiteral("/invite.png");
        // Answers at once with a path in a new folder, so saving needs nobody to choose a file.
        page->chooseSavePath = [path] { return path; };
        // The message about saving appears in the main window, which outlives the page, so the one
        // from the first round has to go before the second.
        for (HUD *hud : mainView->findChildren<HUD *>())
            delete hud;
        QTest::mouseClick(page->saveButton(), Qt::LeftButton, Qt::NoModifier, page->saveButton()->rect().center());
        // A PNG may be read back in another pixel format, and images of different formats don't
        // compare as equal, so the loaded picture is converted first.
        EXPECT_EQ(QImage(path).convertToFormat(picture.format()), picture);
        EXPECT_EQ(hudText(mainView), QStringLiteral("已保存到本地"));

        QApplication::clipboard()->setText(QStringLiteral("before"));
        QTest::mouseClick(page->copyButton(), Qt::LeftButton, Qt::NoModifier, page->copyButton()->rect().center());
        // Signed out there is no code and so no link: the button is disabled and the click must
        // leave the clipboard alone.
        if (*c.code) {
            EXPECT_TRUE(QApplication::clipboard()->text().endsWith(QStringLiteral("/invite?code=VELTO2026")));
        } else {
            EXPECT_FALSE(page->copyButton()->isEnabled());
            EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("before"));
        }
        page->dismiss(false);
        settle();
    }
    LoginManager::shared().setUserModel(UserInfoModel());
}

TEST_F(ContentPagesGui, TheRulePictureComesThroughTheImageCache)
{
    MyConfig config;
    config.activity_rule_img = service->baseUrl() + QStringLiteral("/files/content/rule.png");
    RemoteConfigManager::shared().setModelForTesting(config);
    // Nothing may be left in memory, so the first page has to fetch the picture and the second can
    // show that it came from the cache.
    ImageCache::shared().clearMemoryForTesting();
    RuleVC *page = present(new RuleVC);
    EXPECT_EQ(page->view()->size(), QSize(150, 250));
    ASSERT_TRUE(waitFor([&] { return !page->imageView()->pixmap().isNull(); }));
    EXPECT_EQ(page->imageView()->geometry(), QRect(0, 0, 150, 250));
    page->dismiss(false);
    const int downloads = ImageCache::shared().downloadCount();
    RuleVC *second = present(new RuleVC);
    // Checked without waiting: the picture must be there as soon as the page is, and the download
    // count must stay where it was.
    EXPECT_FALSE(second->imageView()->pixmap().isNull());
    EXPECT_EQ(ImageCache::shared().downloadCount(), downloads);

    // An address of a local file must not be loaded, even though the picture's address comes from
    // the configuration.
    config.activity_rule_img = QStringLiteral("file:///etc/hostname");
    RemoteConfigManager::shared().setModelForTesting(config);
    second->dismiss(false);
    RuleVC *third = present(new RuleVC);
    settle();
    EXPECT_TRUE(third->imageView()->pixmap().isNull());
}

TEST_F(ContentPagesGui, TheMainPagesOpenersShowTheServicePageAndTheMessagesAndClearTheSpotlight)
{
    MainVC main;
    QWidget *view = main.view();
    // Pages open inside the main view, so the real main page takes the place of the fixture's bare
    // window.
    PresentationHost::setMainView(view);
    view->show();
    // This notification is what makes the client fetch its messages; nothing in the case asks for
    // them directly.
    NotificationCenter::defaultCenter().post(NotificationName::remoteConfig());
    ASSERT_TRUE(waitFor([&] { return MessageManager::shared().currentNum == 2; }));
    EXPECT_TRUE(MessageManager::shared().hasUnseen());
    // Two messages have arrived while the highest number seen is 0 from the set-up, so the hint
    // must show.
    EXPECT_TRUE(main.contentParts()->messageHintView()->isVisibleTo(main.contentParts()->messageHintView()->parentWidget()));

    main.onClickUs();
    settle();
    ASSERT_FALSE(BaseVC::presentedPages().isEmpty());
    EXPECT_TRUE(qobject_cast<ServiceVC *>(BaseVC::presentedPages().last()));
    BaseVC::presentedPages().last()->dismiss(false);

    main.onClickMessage();
    settle();
    auto *messages = qobject_cast<MessageVC *>(BaseVC::presentedPages().last());
    ASSERT_TRUE(messages);
    EXPECT_EQ(messages->tableView()->rowCount(), 2);
    // Opening the messages raises the number seen to 2, the same as the number received, and the
    // hint goes away.
    EXPECT_EQ(MessageManager::shared().maxNum, 2);
    EXPECT_FALSE(MessageManager::shared().hasUnseen());
    EXPECT_FALSE(main.contentParts()->messageHintView()->isVisibleTo(main.contentParts()->messageHintView()->parentWidget()));
    messages->dismiss(false);

    main.onClickSpot();
    // The set-up turned the spotlight on, so it is the click that turned it off.
    EXPECT_FALSE(SpotLightManager::shared().needShow);

    // The link view and the message table follow their switches.
    EXPECT_FALSE(main.contentParts()->urlView()->isVisible());
    // The link view opens with its own button and closes with the speed button; the message table
    // opens with the middle tab and closes with the left one. The selected tab also changes its
    // picture.
    main.onClickURL();
    EXPECT_TRUE(main.contentParts()->urlView()->isVisible());
    main.onClickSpeed();
    EXPECT_FALSE(main.contentParts()->urlView()->isVisible());
    main.onClickMid();
    EXPECT_TRUE(main.contentParts()->msgBackView()->isVisible());
    EXPECT_EQ(main.contentParts()->tabImageName(1), QStringLiteral("xwxiaoxisel"));
    main.onClickLeft();
    EXPECT_FALSE(main.contentParts()->msgBackView()->isVisible());
    EXPECT_EQ(main.contentParts()->tabImageName(0), QStringLiteral("xwjiasusel"));
    // The main page ends with this function, before TearDown() runs, so the host gets the
    // fixture's window back first.
    PresentationHost::setMainView(mainView);
}

// The road through the main page against the development service's content:
// the service page, a message, the banner's link, and a report with a picture
// that the service receives.
TEST_F(ContentPagesGui, FromTheMainPageThroughTheContentToTheService)
{
    MainVC main;
    QWidget *view = main.view();
    PresentationHost::setMainView(view);
    view->show();
    NotificationCenter::defaultCenter().post(NotificationName::remoteConfig());
    // The banner and the messages come in separate replies, so both have to be there before the
    // walk starts.
    ASSERT_TRUE(waitFor([&] { return URLView::bannerEntries().size() == 2 && MessageManager::shared().currentNum == 2; }));

    main.onClickUs();
    settle();
    auto *servicePage = qobject_cast<ServiceVC *>(BaseVC::presentedPages().last());
    ASSERT_TRUE(servicePage);
    servicePage->onClickLeft();
    ASSERT_TRUE(waitFor([&] { return servicePage->helpItems().size() == 3; }));
    servicePage->onClickClose();

    main.onClickMessage();
    settle();
    auto *messages = qobject_cast<MessageVC *>(BaseVC::presentedPages().last());
    ASSERT_TRUE(messages);
    auto *first = qobject_cast<MessageCell *>(messages->tableView()->rowView(0));
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->webView()->toPlainText().contains(QStringLiteral("新线路已上线")));
    messages->onClickClose();

    main.onClickURL();
    main.contentParts()->urlView()->imageButton()->click();
    // The fixture's opener records the address instead of passing it to the desktop; one click
    // must give exactly one.
    ASSERT_EQ(opened.size(), 1);
    EXPECT_TRUE(opened.first().toString().endsWith(QLatin1String("/files/content/promo.html")));

    // A successful report closes the page, which then deletes itself.
    const QPointer<ZKFeedBackVC> report = present(new ZKFeedBackVC);
    // The picture is a real PNG in a real file, so the report goes through the same reading and
    // sending as a user's own.
    report->choosePicture(writeFile(QStringLiteral("screen.png"), pngBytes(32)));
    report->textView()->setText(QStringLiteral("连接后掉线"));
    report->onClickEnsure();
    ASSERT_TRUE(waitFor([&] { return !report || !report->isPresented(); }));
    std::string imageUrl;
    int pictures = 0;
    for (const auto &r : service->requests("mac/Index/Index")) {
        // The picture and the report go to the same path. The multipart request is the upload, and
        // the plain POST is the report, which names the picture by its address.
        if (r.multipart)
            ++pictures;
        else if (r.method == "POST")
            imageUrl = r.params.value("image_url").toString().toStdString();
    }
    EXPECT_EQ(pictures, 1);
    // The upload's address inside the report shows that the picture was sent first and that the
    // service's answer was carried over into the report.
    EXPECT_NE(imageUrl.find("/files/uploads/"), std::string::npos);
    PresentationHost::setMainView(mainView);
}
