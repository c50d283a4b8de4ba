// The content pages driven as a user drives them (typed text, clicks, the
// service's replies of other shapes, late ones): the service's HTML shows its
// styling and its remote pictures, reads no local file and comes up whatever
// its tables, blank texts go out as typed, the picture upload ends with its
// page and never lets a report go without its picture, late pictures never
// replace newer ones.

#include <QAbstractButton>
#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkReply>
#include <QPlainTextEdit>
#include <QTest>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>
#include <QtEndian>

#include <cstdio>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

#include "ContentFixture.h"
#include "ContentNetwork.h"
#include "FeedbackVC.h"
#include "FlatButton.h"
#include "HtmlLabel.h"
#include "HtmlView.h"
#include "ImageAssets.h"
#include "ImageCache.h"
#include "InviteVC.h"
#include "LinkManager.h"
#include "MainContentParts.h"
#include "MainVC.h"
#include "MessageCell.h"
#include "MessageManager.h"
#include "MessageVC.h"
#include "PictureUpload.h"
#include "QAVC.h"
#include "RowTable.h"
#include "ServiceVC.h"
#include "URLView.h"
#include "XWFeedBackVC.h"
#include "ZKFeedBackVC.h"
#include "base/ManualTimeSource.h"
#include "base/NotificationCenter.h"
#include "base/NotificationNames.h"

using namespace contenttest;
using Reply = FakeService::Reply;

namespace {

class ContentFaultsGui : public ContentFixture
{
};

// A miss records a failure and returns null without leaving the test; a test that keeps the
// pointer for later use asserts on it.
template <typename W = QWidget>
W *child(BaseVC *page, const char *name)
{
    W *w = page->view()->findChild<W *>(QString::fromLatin1(name));
    EXPECT_TRUE(w) << name;
    return w;
}

// Typed into the field as key presses, the field focused first.
void type(QWidget *field, const QString &text)
{
    // Focus takes effect in the active window, so the window is activated before the field is
    // focused.
    field->activateWindow();
    field->setFocus(Qt::OtherFocusReason);
    QTest::keyClicks(field, text);
}

// Sends a press and release at the widget's centre, so the click passes through the widget's own
// event handling and any QWidget can be the target.
void click(QWidget *button)
{
    QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, QPoint(button->width() / 2, button->height() / 2));
}

// Picture uploads and reports go to the same path; the multipart flag is what tells them apart,
// and submits() picks out the reports.
std::vector<FakeService::Request> uploads(const FakeService &service)
{
    std::vector<FakeService::Request> out;
    for (const auto &r : service.requests("mac/Index/Index"))
        if (r.multipart)
            out.push_back(r);
    return out;
}

std::vector<FakeService::Request> submits(const FakeService &service)
{
    std::vector<FakeService::Request> out;
    for (const auto &r : service.requests("mac/Index/Index"))
        if (!r.multipart && r.method == "POST")
            out.push_back(r);
    return out;
}

// What styling a document shows: a bold run, a red run, a link.
struct Styling
{
    // The flags start false and are only ever switched on, so one matching run anywhere in the
    // document is enough.
    bool bold = false, red = false, link = false;
};

Styling stylingOf(const QTextDocument *document)
{
    Styling s;
    // Walks the blocks in document order, table cells included, and within each block the runs of
    // equal format.
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next())
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat format = it.fragment().charFormat();
            s.bold |= format.fontWeight() >= QFont::Bold;
            // The match is exact, so a shade near red does not count; likewise the link must be
            // the one in kStyled, not just any anchor.
            s.red |= format.foreground().color() == QColor(Qt::red);
            s.link |= format.isAnchor() && format.anchorHref() == QLatin1String("https://www.example.com/rules");
        }
    return s;
}

// Carries one bold run, one red run and one link. The red run does double duty: stylingOf() reads
// its format, and shows() looks for its pixels on the screen.
const char *const kStyled =
    "<p>规则<b>加粗</b><span style=\"color:#ff0000\">红色红色红色</span> <a href=\"https://www.example.com/rules\">详情</a></p>";

} // namespace

// Every path on which the service's HTML reaches the screen, and what the
// user sees of its styling.
TEST_F(ContentFaultsGui, TheServicesHtmlShowsItsBoldColourAndLinksOnEveryPage)
{
    // This one reply feeds both the questions page and the service page, which is why both expect
    // two entries.
    service->route("mac/Config/Questions",
                   Reply::ok({{"list", {{{"title", "第一题"}, {"content", kStyled}}, {{"title", "第二题"}, {"content", "纯文本"}}}}}));

    QAVC *questions = present(new QAVC);
    ASSERT_TRUE(waitFor([&] { return questions->tableView()->rowCount() == 2; }));
    auto *row = qobject_cast<QACell *>(questions->tableView()->rowView(0));
    ASSERT_TRUE(row);
    const Styling answer = stylingOf(row->webView()->document());
    EXPECT_TRUE(answer.bold && answer.red && answer.link);
    EXPECT_TRUE(shows(row, Qt::red));
    questions->dismiss(false);

    ServiceVC *servicePage = present(new ServiceVC);
    click(servicePage->leftButton());
    ASSERT_TRUE(waitFor([&] { return servicePage->helpItems().size() == 2; }));
    click(servicePage->helpItems().at(0)->actionButton()); // opens the first question
    // The item list is read afresh on every poll, so the check does not depend on the items
    // surviving the opening of the question.
    ASSERT_TRUE(waitFor([&] {
        return !servicePage->helpItems().isEmpty() && servicePage->helpItems().at(0)->model()->selected &&
               servicePage->helpItems().at(0)->contentLabel()->isVisibleTo(servicePage->helpItems().at(0));
    }));
    settle();
    HelpItem *open = servicePage->helpItems().at(0);
    auto *help = open->findChild<QTextBrowser *>();
    ASSERT_TRUE(help) << "the answer is shown as a document";
    const Styling helpStyling = stylingOf(help->document());
    EXPECT_TRUE(helpStyling.bold && helpStyling.red && helpStyling.link);
    EXPECT_TRUE(shows(open, Qt::red));
    EXPECT_GE(help->height(), 8); // the item grew to show the answer
    servicePage->dismiss(false);

    MyConfig config;
    // In spite of its name this field holds the HTML of the invitation text, which the page shows
    // in inviteText.
    config.ad_tip_btn_url = QString::fromUtf8(kStyled);
    RemoteConfigManager::shared().setModelForTesting(config);
    InviteVC *invite = present(new InviteVC);
    settle();
    auto *text = invite->view()->findChild<QTextBrowser *>(QStringLiteral("inviteText"));
    ASSERT_TRUE(text) << "the invitation text is shown as a document";
    const Styling inviteStyling = stylingOf(text->document());
    EXPECT_TRUE(inviteStyling.bold && inviteStyling.red && inviteStyling.link);
    EXPECT_TRUE(shows(invite->view(), Qt::red));
    // The three runs must read as one unbroken text, with the tags gone and nothing put between
    // them.
    EXPECT_TRUE(text->toPlainText().contains(QStringLiteral("规则加粗红色")));
}

// A FIFO named by the HTML would block the reader for ever: no local file
// is ever opened. A picture at a web address comes through the image cache
// and shows on every page that shows the service's HTML; a style sheet is
// never fetched.
TEST_F(ContentFaultsGui, TheServicesHtmlShowsRemotePicturesAndReadsNoLocalFile)
{
    const QString dir = freshDir(QStringLiteral("html"));
    const QString fifo = dir + QStringLiteral("/pipe.png");
    // Set up before any page loads the HTML, since the count read by stop() at the end must cover
    // all four pages.
    WatchedFifo watch(fifo);
    ASSERT_TRUE(watch.made());
    service->serveFile("files/html/remote.png", pictureBytes(Qt::red, 24).toStdString(), "image/png");
    service->serveFile("files/html/remote.css", "p { color: red; }", "text/css");
    const std::string remote = service->baseUrl().toStdString() + "/files/html/remote";
    const std::string local = fifo.toStdString();
    // Names the FIFO in five ways: a picture by file address, a picture by bare path, a style
    // sheet, a CSS background and a table background. The remote picture and the remote sheet
    // stand beside them, so a reader that refused everything would fail on the picture.
    const std::string html = "<p>图<img src=\"file://" + local + "\"><img src=\"" + local + "\"><img src=\"" + remote +
                             ".png\"></p><link rel=\"stylesheet\" href=\"file://" + local +
                             "\"><link rel=\"stylesheet\" href=\"" + remote + ".css\"><div style=\"background-image:url(file://" +
                             local + ")\">背景</div><table background=\"" + local + "\"><tr><td>格</td></tr></table>";

    // The answers of the questions page.
    service->route("mac/Config/Questions", Reply::ok({{"list", {{{"title", "题"}, {"content", html}}}}}));
    QAVC *questions = present(new QAVC);
    // Failures here are recorded without leaving the test, so one page that does not come up still
    // lets the others load the HTML and the FIFO be counted.
    EXPECT_TRUE(waitFor([&] { return questions->tableView()->rowCount() == 1; }));
    if (auto *row = qobject_cast<QACell *>(questions->tableView()->rowView(0))) {
        EXPECT_TRUE(waitFor([&] { return shows(row->webView(), Qt::red); })) << "the answer's picture";
        EXPECT_TRUE(row->webView()->toPlainText().contains(QStringLiteral("图")));
    } else {
        ADD_FAILURE() << "no row";
    }
    questions->dismiss(false);

    // A message of the message window.
    MessageListModel messages;
    MessageModel message;
    message.title = QStringLiteral("消息");
    message.content = QString::fromStdString(html);
    message.created_at = QStringLiteral("2026-01-02 03:04:05");
    messages.list = {message};
    MessageManager::shared().setModel(messages);
    MessageVC *messagePage = present(new MessageVC);
    EXPECT_EQ(messagePage->tableView()->rowCount(), 1);
    if (auto *row = qobject_cast<MessageCell *>(messagePage->tableView()->rowView(0)))
        EXPECT_TRUE(waitFor([&] { return shows(row->webView(), Qt::red); })) << "the message's picture";
    else
        ADD_FAILURE() << "no row";
    messagePage->dismiss(false);

    // An open question of the service page.
    ServiceVC *servicePage = present(new ServiceVC);
    click(servicePage->leftButton());
    EXPECT_TRUE(waitFor([&] { return servicePage->helpItems().size() == 1; }));
    if (!servicePage->helpItems().isEmpty())
        click(servicePage->helpItems().at(0)->actionButton());
    EXPECT_TRUE(waitFor([&] {
        return !servicePage->helpItems().isEmpty() && servicePage->helpItems().at(0)->model()->selected &&
               shows(servicePage->helpItems().at(0), Qt::red);
    })) << "the open question's picture";
    servicePage->dismiss(false);

    MyConfig config;
    config.ad_tip_btn_url = QString::fromStdString(html);
    RemoteConfigManager::shared().setModelForTesting(config);
    InviteVC *invite = present(new InviteVC);
    EXPECT_TRUE(waitFor([&] { return shows(invite->view(), Qt::red); })) << "the invitation text's picture";
    settle();

    EXPECT_EQ(watch.stop(), 0) << "a file the HTML names was opened";
    // At least one request is asked for, not four, since later pages can take the picture from the
    // cache.
    EXPECT_FALSE(service->requests("files/html/remote.png").empty());
    EXPECT_TRUE(service->requests("files/html/remote.css").empty());
}

namespace {

// A real PNG whose header claims the given size (its CRC mended): the
// picture reader takes the size from the header.
QByteArray pngClaiming(int width, int height)
{
    // Starts from a complete small picture, so everything but the size and its checksum stays
    // valid.
    QByteArray bytes = pictureBytes(Qt::red, 4);
    // Signature (8), chunk length (4), "IHDR" (4), then width and height.
    qToBigEndian<quint32>(quint32(width), bytes.data() + 16);
    qToBigEndian<quint32>(quint32(height), bytes.data() + 20);
    quint32 crc = 0xffffffffu;
    // A PNG chunk's CRC covers its type and its data but not its length: 4 + 13 = 17 bytes, from
    // offset 12 to 28. With a stale value the reader could turn the file away as damaged before
    // its size mattered.
    for (int i = 12; i < 12 + 4 + 13; ++i) {
        crc ^= quint8(bytes.at(i));
        // One bit at a time, low bit first. 0 - (crc & 1) is all ones when the low bit is set and
        // zero otherwise, so the polynomial is applied only in the first case.
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    // The CRC is stored inverted and big-endian right after the data, at offset 12 + 4 + 13 = 29.
    qToBigEndian<quint32>(~crc, bytes.data() + 12 + 4 + 13);
    return bytes;
}

} // namespace

// A picture that does not come, is too large or is no picture leaves its
// empty stand-in, and the rest of the answer shows.
TEST_F(ContentFaultsGui, APictureThatFailsShowsTheEmptyStandIn)
{
    QByteArray oversized = pictureBytes(Qt::red, 8);
    // The picture in front is valid and the zeros follow its end, so its size is what must stop
    // it: kMaxBytes plus the picture's own bytes is over the limit.
    oversized.append(QByteArray(int(ImageCache::kMaxBytes), '\0'));
    struct Case
    {
        const char *name;
        const char *path; // under files/bad/; not served when bytes is null
        QByteArray bytes;
        const char *type;
    };
    // A 30000 x 30000 picture has 900 million pixels, about 3.6 GB at four bytes each, though the
    // file claiming it is tiny.
    const Case cases[] = {
        {"not found", "missing.png", QByteArray(), "image/png"},
        {"larger than the cache takes", "huge.png", oversized, "image/png"},
        {"too many pixels", "wide.png", pngClaiming(30000, 30000), "image/png"},
        {"no picture", "page.png", QByteArray("<html>not a picture</html>"), "text/html"},
        {"empty", "empty.png", QByteArray(""), "image/png"},
    };
    std::string html = "<p>前</p>";
    for (const Case &c : cases) {
        // QByteArray() is null, while QByteArray("") is empty but not null. So the missing picture
        // is left unserved, and the empty one is served with no content.
        if (!c.bytes.isNull())
            service->serveFile(std::string("files/bad/") + c.path, c.bytes.toStdString(), c.type);
        html += "<img src=\"" + service->baseUrl().toStdString() + "/files/bad/" + c.path + "\">";
    }
    // The good picture comes after the five bad ones, so a failure that stopped the later loads
    // would leave no red to find.
    service->serveFile("files/bad/good.png", pictureBytes(Qt::red, 24).toStdString(), "image/png");
    html += "<img src=\"" + service->baseUrl().toStdString() + "/files/bad/good.png\"><p>后</p>";
    service->route("mac/Config/Questions", Reply::ok({{"list", {{{"title", "题"}, {"content", html}}}}}));

    QAVC *questions = present(new QAVC);
    ASSERT_TRUE(waitFor([&] { return questions->tableView()->rowCount() == 1; }));
    auto *row = qobject_cast<QACell *>(questions->tableView()->rowView(0));
    ASSERT_TRUE(row);
    HtmlView *view = row->webView();
    EXPECT_EQ(view->picturesAsked(), int(std::size(cases)) + 1);
    ASSERT_TRUE(waitFor([&] { return shows(view, Qt::red); })) << "the good picture";
    ASSERT_TRUE(waitFor([&] { return ImageCache::shared().loadsUnderWay() == 0; }, 30000));
    settle();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QUrl address(service->baseUrl() + QStringLiteral("/files/bad/") + QString::fromLatin1(c.path));
        const QVariant shown = view->document()->resource(QTextDocument::ImageResource, address);
        EXPECT_EQ(shown.value<QImage>().size(), QSize(1, 1));
        // Leaves out the picture that was never served and the oversized one; for the small ones
        // the request log proves that the fetch was tried.
        if (!c.bytes.isNull() && c.bytes.size() < 1024)
            EXPECT_FALSE(service->requests(std::string("files/bad/") + c.path).empty());
    }
    const QString text = view->toPlainText();
    EXPECT_TRUE(text.contains(QStringLiteral("前")) && text.contains(QStringLiteral("后")));
}

// More pictures than one answer may fetch: only the first ones are asked for.
TEST_F(ContentFaultsGui, AnAnswerFetchesABoundedNumberOfPictures)
{
    std::string html = "<p>多图</p>";
    // Each address differs, so the cache cannot answer two of them with one fetch. This test
    // serves none of them, but a fetch that fails is still logged as a request.
    for (int i = 0; i < HtmlView::kMaxPictures + 20; ++i)
        html += "<img src=\"" + service->baseUrl().toStdString() + "/files/many/" + std::to_string(i) + ".png\">";
    service->route("mac/Config/Questions", Reply::ok({{"list", {{{"title", "题"}, {"content", html}}}}}));
    QAVC *questions = present(new QAVC);
    ASSERT_TRUE(waitFor([&] { return questions->tableView()->rowCount() == 1; }));
    auto *row = qobject_cast<QACell *>(questions->tableView()->rowView(0));
    ASSERT_TRUE(row);
    EXPECT_EQ(row->webView()->picturesAsked(), HtmlView::kMaxPictures);
    const auto fetched = [&] {
        int asked = 0;
        for (int i = 0; i < HtmlView::kMaxPictures + 20; ++i)
            asked += service->requests("files/many/" + std::to_string(i) + ".png").empty() ? 0 : 1;
        return asked;
    };
    // The fetches start after the layout that asked for them.
    ASSERT_TRUE(waitFor([&] { return fetched() >= HtmlView::kMaxPictures; }, 30000)) << fetched();
    ASSERT_TRUE(waitFor([&] { return ImageCache::shared().loadsUnderWay() == 0; }, 30000));
    settle();
    // The first wait only proved the lower bound. With no load left under way, equality also shows
    // that none of the 20 extra pictures was asked for.
    EXPECT_EQ(fetched(), HtmlView::kMaxPictures);
}

// Tables nested thirty deep: the page comes up with every cell's text.
TEST_F(ContentFaultsGui, AnAnswerOfDeeplyNestedTablesIsShownWithItsText)
{
    std::string html;
    // Each level has its own number, so a missing level can be named; the thirty closing tags
    // follow after the innermost text.
    for (int i = 1; i <= 30; ++i)
        html += "<table border=1><tr><td>层" + std::to_string(i) + " ";
    html += "最深处";
    for (int i = 1; i <= 30; ++i)
        html += "</td></tr></table>";
    service->route("mac/Config/Questions", Reply::ok({{"list", {{{"title", "嵌套"}, {"content", html}}}}}));
    QAVC *questions = present(new QAVC);
    ASSERT_TRUE(waitFor([&] { return questions->tableView()->rowCount() == 1; }));
    auto *row = qobject_cast<QACell *>(questions->tableView()->rowView(0));
    ASSERT_TRUE(row);
    row->grab();
    const QString text = row->webView()->toPlainText();
    for (int i = 1; i <= 30; ++i)
        EXPECT_TRUE(text.contains(QStringLiteral("层%1").arg(i))) << i;
    EXPECT_TRUE(text.contains(QStringLiteral("最深处")));

    // The same in a message and in an open question of the service page.
    MessageListModel messages;
    MessageModel message;
    message.content = QString::fromStdString(html);
    messages.list = {message};
    MessageManager::shared().setModel(messages);
    MessageVC *messagePage = present(new MessageVC);
    auto *cell = qobject_cast<MessageCell *>(messagePage->tableView()->rowView(0));
    ASSERT_TRUE(cell);
    cell->grab();
    EXPECT_TRUE(cell->webView()->toPlainText().contains(QStringLiteral("最深处")));

    ServiceVC *servicePage = present(new ServiceVC);
    click(servicePage->leftButton());
    ASSERT_TRUE(waitFor([&] { return servicePage->helpItems().size() == 1; }));
    click(servicePage->helpItems().at(0)->actionButton());
    ASSERT_TRUE(waitFor([&] {
        return !servicePage->helpItems().isEmpty() && servicePage->helpItems().at(0)->model()->selected &&
               servicePage->helpItems().at(0)->contentLabel()->toPlainText().contains(QStringLiteral("最深处"));
    }));
    servicePage->view()->grab();
}

// /dev/zero never ends: reading it would take memory until the client
// aborts. Run in a child that a watchdog ends when its memory runs away.
TEST_F(ContentFaultsGui, AnAnswerNamingDevZeroIsShownWithoutReadingIt)
{
    // In this style the child starts the test program anew and runs up to the EXPECT_EXIT, so the
    // route below is set up again in the child and no thread has to survive a fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    service->route("mac/Config/Questions",
                   Reply::ok({{"list",
                               {{{"title", "零"},
                                 {"content", "<p>答案<img src=\"file:///dev/zero\"><img src=\"/dev/zero\"></p>"
                                             "<link rel=\"stylesheet\" href=\"file:///dev/zero\">"}}}}}));
    EXPECT_EXIT(
        {
            auto residentMb = [] {
                // The second field of statm is the resident size in pages: 25600 pages of 4096
                // bytes make 100 MB.
                QFile statm(QStringLiteral("/proc/self/statm"));
                statm.open(QIODevice::ReadOnly);
                const QList<QByteArray> fields = statm.readAll().split(' ');
                return fields.size() > 1 ? fields[1].toLongLong() * ::sysconf(_SC_PAGESIZE) / (1024 * 1024) : 0;
            };
            const long long start = residentMb();
            std::thread([&] {
                // The watchdog has its own thread, so it still runs when the main one is stuck in
                // a read. 3000 rounds of 10 ms give the page about 30 s. The exit code tells what
                // happened: 2 memory, 3 time, 4 no row, 5 text missing, 0 success.
                for (int i = 0; i < 3000; ++i) {
                    // Measured against the size at the start, so what the program needs anyway
                    // does not count towards the 512 MB.
                    if (residentMb() - start > 512)
                        ::_exit(2); // memory runs away
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                }
                ::_exit(3); // stuck
            }).detach();
            QAVC *questions = present(new QAVC);
            waitFor([&] { return questions->tableView()->rowCount() == 1; });
            questions->view()->grab();
            settle();
            auto *row = qobject_cast<QACell *>(questions->tableView()->rowView(0));
            if (!row)
                ::_exit(4);
            std::fprintf(stderr, "answer: %s\n", qPrintable(row->webView()->toPlainText()));
            ::_exit(row->webView()->toPlainText().contains(QStringLiteral("答案")) ? 0 : 5);
        },
        ::testing::ExitedWithCode(0), "");
}

// Blank or white-space texts go out as the user typed them; the request
// pipeline trims them to "".
TEST_F(ContentFaultsGui, WhiteSpaceTypedIntoAFeedbackFieldIsSentAsEmptyText)
{
    struct Row
    {
        const char *name;
        std::function<BaseVC *()> make;
        const char *openTab; // clicked first, when the form is on a tab
        const char *field;
        const char *button;
        const char *path;
        const char *param;
    };
    const Row rows[] = {
        {"feedback form", [] { return new XWFeedBackVC; }, nullptr, "feedbackContent", "feedbackConfirm",
         "mac/Feed/Feedback", "content"},
        {"service page", [] { return new ServiceVC; }, "tabMid", "serviceContent", "serviceSubmit", "mac/Feed/Feedback",
         "content"},
        {"picture feedback window", [] { return new ZKFeedBackVC; }, nullptr, "reportText", "reportSubmit",
         "mac/Index/Index", "desc"},
        {"picture feedback page", [] { return new FeedbackVC; }, nullptr, "feedbackTF", "sendBtn", "mac/Index/Index",
         "desc"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // Several rows post to the same path, so a request left from an earlier row would satisfy
        // the wait below.
        service->clearRequests();
        BaseVC *page = present(row.make());
        if (row.openTab)
            click(child(page, row.openTab));
        QWidget *field = child(page, row.field);
        ASSERT_TRUE(field);
        type(field, QStringLiteral("   "));
        click(child(page, row.button));
        ASSERT_TRUE(waitFor([&] {
            for (const auto &r : service->requests(row.path))
                if (r.method == "POST" && !r.multipart)
                    return true;
            return false;
        })) << "nothing was sent";
        for (const auto &r : service->requests(row.path))
            if (r.method == "POST" && !r.multipart) {
                EXPECT_EQ(r.rejection, std::string());
                EXPECT_EQ(r.params.value(QString::fromLatin1(row.param)).toString(), QString());
            }
        if (page->isPresented())
            page->dismiss(false);
        settle();
    }
}

TEST_F(ContentFaultsGui, ThePictureFeedbackPagesDescriptionTakesSeveralLines)
{
    FeedbackVC *page = present(new FeedbackVC);
    QWidget *field = child(page, "feedbackTF");
    ASSERT_TRUE(field);
    type(field, QStringLiteral("first line"));
    QTest::keyClick(field, Qt::Key_Return);
    type(field, QStringLiteral("second"));
    // Ten characters, one line break and six more are 17, so the line break counts and 483 of 500
    // are left.
    EXPECT_EQ(child(page, "charCount")->property("text").toString(), QString::number(500 - 17));
    click(child(page, "sendBtn"));
    ASSERT_TRUE(waitFor([&] { return submits(*service).size() == 1; }));
    // The line break goes as typed (the pipeline turns blanks into "+").
    EXPECT_EQ(submits(*service).front().params.value("desc").toString(), QStringLiteral("first+line\nsecond"));

    // 501 characters typed: the first 500 stay.
    auto *area = qobject_cast<QPlainTextEdit *>(field);
    ASSERT_TRUE(area);
    // Emptied first, or the 17 characters from before would shift where the limit falls.
    area->clear();
    type(field, QString(501, QChar(u'x')));
    EXPECT_EQ(area->toPlainText().size(), 500);
    EXPECT_EQ(child(page, "charCount")->property("text").toString(), QStringLiteral("0"));
}

TEST_F(ContentFaultsGui, TextTypedIntoThePictureFeedbackWindowIsWhite)
{
    ZKFeedBackVC *page = present(new ZKFeedBackVC);
    auto *field = child<QLineEdit>(page, "reportText");
    ASSERT_TRUE(field);
    // Pixels of each kind in the field: its #424771 ground, near white, and
    // the placeholder's grey (#C4CAD1 at 42 % over the ground).
    struct Count
    {
        int ground = 0, white = 0, light = 0;
    };
    // Each test adds 0 or 1 per pixel. The kinds may overlap: a near-white pixel is counted as
    // light as well.
    auto count = [&] {
        const QImage image = field->grab().toImage();
        Count c;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QColor p = image.pixelColor(x, y);
                c.ground += qAbs(p.red() - 0x42) < 6 && qAbs(p.green() - 0x47) < 6 && qAbs(p.blue() - 0x71) < 6;
                c.white += p.red() > 230 && p.green() > 230 && p.blue() > 230;
                // The ground's red is 0x42 = 66 and the placeholder's about 66 + 0.42 x (196 - 66)
                // = 121, so 110 lies between them. Neither gets near the 230 that white needs.
                c.light += p.red() > 110;
            }
        return c;
    };
    const Count empty = count();
    EXPECT_GT(empty.ground, field->width() * field->height() / 2) << "the field is not drawn on #424771";
    EXPECT_GT(empty.light, 20) << "no placeholder";
    EXPECT_EQ(empty.white, 0) << "the placeholder is drawn white";
    type(field, QStringLiteral("WWWWWWWW"));
    ASSERT_EQ(field->text(), QStringLiteral("WWWWWWWW"));
    const Count typed = count();
    EXPECT_GT(typed.ground, field->width() * field->height() / 2);
    EXPECT_GT(typed.white, 20) << "typed text is not drawn white";
}

TEST_F(ContentFaultsGui, AListReplyToThePictureFeedbackPageEndsItsProgress)
{
    // Only the report gets the list; an upload on the same path still gets an object.
    service->route("mac/Index/Index", [](const FakeService::Request &request) {
        // A payload that is a list, not one object.
        return request.method == "POST" && !request.multipart
                   ? Reply::ok(nlohmann::json::array({nlohmann::json::object()}))
                   : Reply::ok(nlohmann::json::object());
    });
    FeedbackVC *page = present(new FeedbackVC);
    type(child(page, "feedbackTF"), QStringLiteral("a list reply"));
    click(child(page, "sendBtn"));
    ASSERT_TRUE(waitFor([&] { return submits(*service).size() == 1; }));
    // The HUD is looked for on the main view, not on the page, and must go within 4 s of the
    // report's arrival.
    EXPECT_TRUE(waitFor([&] { return hudText(mainView).isEmpty(); }, 4000)) << "the masked HUD stays up";
    EXPECT_TRUE(child(page, "sendBtn")->isEnabled());
}

// A page closed while its picture goes up takes the upload with it.
TEST_F(ContentFaultsGui, ClosingThePictureFeedbackWindowMidUploadEndsTheUpload)
{
    // The delay keeps the reply back, and the reply itself is a success, so it is the closing of
    // the page that has to stop the upload from completing.
    service->route("mac/Index/Index", [](const FakeService::Request &request) {
        if (request.multipart)
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        Reply reply = Reply::of(FakeService::Mode::Raw);
        reply.raw = R"({"code":200,"msg":"ok","data":{"file_path":"https://img.example.com/a.png"}})";
        return reply;
    });
    // The 2 MB of padding help the upload to be still under way when the window closes.
    const QString path = writeFile(QStringLiteral("big.png"), pngBytes() + QByteArray(2 * 1024 * 1024, '\1'));
    QPointer<ZKFeedBackVC> page = present(new ZKFeedBackVC);
    page->chooseFile = [path] { return path; };
    click(child(page, "pickPicture"));
    ASSERT_TRUE(page->upload()->isUploading());
    click(child(page, "backButton"));
    settle();
    EXPECT_TRUE(!page || !page->isPresented());
    // Well past the 300 ms the service waits, so an upload that survived would have been logged by
    // now.
    QTest::qWait(1500);
    settle();
    EXPECT_TRUE(uploads(*service).empty()) << "the upload completed after its page closed";
    // A network manager is by default the parent of its replies, so one that was not deleted is
    // found among its children.
    EXPECT_TRUE(contentNetwork().findChildren<QNetworkReply *>().isEmpty()) << "the reply outlived its page";
}

// An upload that fails while the report waits for it: no report without the
// picture, no "提交成功"; the failure is said and the button works again.
TEST_F(ContentFaultsGui, AnUploadFailingWhileTheReportWaitsSendsNoReport)
{
    // The 400 ms leave time to press the submit button while the upload is still open; the failure
    // then comes with the report waiting.
    service->route("mac/Index/Index", [](const FakeService::Request &request) {
        if (request.multipart) {
            std::this_thread::sleep_for(std::chrono::milliseconds(400));
            return Reply::of(FakeService::Mode::Html500);
        }
        return Reply::ok(nlohmann::json::object());
    });
    const QString picture = writeFile(QStringLiteral("shot.png"), pngBytes());
    struct Row
    {
        const char *name;
        std::function<BaseVC *()> make;
        const char *field;
        const char *pick;
        const char *submit;
    };
    // The chooser functions are replaced so that the test picks the file itself; one page takes a
    // path, the other a list of file addresses.
    const Row rows[] = {
        {"picture feedback window",
         [picture] {
             auto *p = new ZKFeedBackVC;
             p->chooseFile = [picture] { return picture; };
             return p;
         },
         "reportText", "pickPicture", "reportSubmit"},
        {"picture feedback page",
         [picture] {
             auto *p = new FeedbackVC;
             p->chooseFiles = [picture] { return QList<QUrl>{QUrl::fromLocalFile(picture)}; };
             return p;
         },
         "feedbackTF", "picBtn", "sendBtn"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        service->clearRequests();
        QPointer<BaseVC> page = present(row.make());
        type(child(page, row.field), QStringLiteral("see the picture"));
        click(child(page, row.pick));
        // Pressed right after the pick with no wait between, so the report finds the upload
        // unfinished.
        click(child(page, row.submit));
        // The message asks the user to try the picture upload again, and it appears on the page
        // itself, not on the main view.
        ASSERT_TRUE(waitFor([&] { return hudText(page->view()) == QStringLiteral("图片上传失败,请重试"); }));
        // Time for a wrongly sent report to reach the service before the log is read.
        QTest::qWait(300);
        settle();
        EXPECT_TRUE(submits(*service).empty()) << "the report went without its picture";
        EXPECT_NE(hudText(mainView), QStringLiteral("提交成功"));
        ASSERT_TRUE(page && page->isPresented()) << "the page closed";
        EXPECT_TRUE(child(page, row.submit)->isEnabled());
        page->dismiss(false);
        settle();
    }
}

namespace {

// How many files this process holds open in folder (named or not).
int filesOpenIn(const QString &folder)
{
    int n = 0;
    // The kernel lists resolved paths, so the folder is resolved as well. The closing slash keeps
    // a sibling whose name merely starts the same from matching.
    const QString prefix = QDir(folder).canonicalPath() + QLatin1Char('/');
    // The link of a deleted but open file still begins with its old path, so it is counted. Such a
    // link points nowhere, and Qt lists those only with QDir::System.
    for (const QFileInfo &fd : QDir(QStringLiteral("/proc/self/fd")).entryInfoList(QDir::System | QDir::Files))
        n += fd.symLinkTarget().startsWith(prefix);
    return n;
}

} // namespace

// The picture goes as the picker gives it, whatever it holds; a form of
// 10,000,000 bytes or more is streamed from a temporary file.
TEST_F(ContentFaultsGui, APictureGoesAsChosenAndALargeFormIsStreamedFromATemporaryFile)
{
    const QString folder = freshDir(QStringLiteral("upload-temp"));
    // The explicit lengths matter: the second content holds zero bytes, and without a length it
    // would stop at the first. The last one is padded to exactly kInMemoryThreshold bytes, so the
    // form around it can only be larger and must be streamed.
    const struct
    {
        const char *name;
        QByteArray bytes;
        bool streamed;
    } files[] = {
        {"photo.jpg", QByteArray("\xFF\xD8\xFF\xE0 not really a jpeg", 22), false},
        {"anim.png", QByteArray("GIF89a\x01\x00\x01\x00", 10), false},
        {"empty.png", QByteArray(), false},
        {"exact.png", pngBytes() + QByteArray(PictureUpload::kInMemoryThreshold - pngBytes().size(), '\7'), true},
    };
    for (const auto &file : files) {
        SCOPED_TRACE(file.name);
        service->clearRequests();
        const QString path = writeFile(QString::fromLatin1(file.name), file.bytes);
        ZKFeedBackVC *page = present(new ZKFeedBackVC);
        // Set before the picture is picked, because picking starts the upload and a large form
        // opens its file then.
        page->upload()->temporaryFolder = folder;
        page->chooseFile = [path] { return path; };
        click(child(page, "pickPicture"));
        EXPECT_TRUE(page->pickedImage()->isVisibleTo(page->view()));
        EXPECT_EQ(page->upload()->isStreamed(), file.streamed);
        // Read straight after the click, while the form is still being sent. A small form must
        // open no file there at all.
        EXPECT_EQ(filesOpenIn(folder), file.streamed ? 1 : 0) << "the form's temporary file";
        ASSERT_TRUE(waitFor([&] { return !page->filePath().isEmpty(); }, 20000));
        const auto up = uploads(*service);
        ASSERT_EQ(up.size(), 1u);
        ASSERT_EQ(up[0].files.size(), 1u);
        // Compared inside EXPECT_TRUE, so a mismatch does not print millions of bytes.
        EXPECT_TRUE(QByteArray::fromStdString(up[0].files[0].content) == file.bytes);
        EXPECT_EQ(up[0].files[0].contentType, "image/png");
        EXPECT_TRUE(QString::fromStdString(up[0].files[0].filename).endsWith(QLatin1String(".png")));
        settle();
        // An open descriptor and a name left in the folder are separate leftovers: this check
        // finds a file already unlinked but not closed, the next one a closed file that was not
        // removed.
        EXPECT_EQ(filesOpenIn(folder), 0) << "the temporary form stays open";
        EXPECT_TRUE(QDir(folder).entryList(QDir::Files).isEmpty()) << "the temporary form stays behind";
        page->dismiss(false);
        settle();
    }
}

// A banner picture that arrives after a newer one was asked for is dropped:
// the banner shows the entry its click opens.
TEST_F(ContentFaultsGui, ALateBannerPictureNeverReplacesTheNewerOne)
{
    // The clock is in place before the view is built, so the banner moves on when advance() is
    // called and not with real time.
    ManualTimeSource clock;
    TimeSource::setCurrent(&clock);
    // Held back 800 ms in real time, which the manual clock does not affect.
    service->serveFile("files/banner/slow.png", pictureBytes(Qt::red).toStdString(), "image/png", 800);
    service->serveFile("files/banner/fast.png", pictureBytes(Qt::blue).toStdString(), "image/png");
    auto entry = [&](const char *image, const char *target) {
        ADModel m;
        m.img_url = service->baseUrl() + QStringLiteral("/files/banner/") + QString::fromLatin1(image);
        m.target_url = QString::fromLatin1(target);
        m.type = QStringLiteral("7");
        return m;
    };
    RemoteConfigManager::shared().setAdModel(
        {entry("slow.png", "https://a.example/slow"), entry("fast.png", "https://a.example/fast")});
    auto *view = new URLView(mainView);
    view->resize(375, 360);
    view->show();
    clock.advance(URLView::kAdvanceMs); // on to the second entry while the first picture is on its way
    auto colour = [&] {
        // Without a picture the colour is invalid and equals neither red nor blue.
        const QPixmap p = view->imageView()->pixmap();
        return p.isNull() ? QColor() : p.toImage().pixelColor(0, 0);
    };
    ASSERT_TRUE(waitFor([&] { return colour() == QColor(Qt::blue); }));
    // Had the first picture never been asked for, there would be no late one to drop.
    ASSERT_TRUE(waitFor([&] { return !service->requests("files/banner/slow.png").empty(); }));
    QTest::qWait(1200); // the first picture has come by now
    settle();
    EXPECT_EQ(colour(), QColor(Qt::blue));
    click(view->imageButton());
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened.first(), QUrl(QStringLiteral("https://a.example/fast")));
    delete view;
}

// After a success the form closes 1.5 s later: the button sends nothing more.
TEST_F(ContentFaultsGui, TheFeedbackFormSendsOnceWhileItCloses)
{
    ManualTimeSource clock;
    TimeSource::setCurrent(&clock);
    XWFeedBackVC *page = present(new XWFeedBackVC);
    type(child(page, "feedbackContent"), QStringLiteral("no connection"));
    click(child(page, "feedbackConfirm"));
    ASSERT_TRUE(waitFor([&] { return hudText(page->view()) == QStringLiteral("反馈成功"); }));
    // 700 ms is within the 1500 ms before closing, so the form is still up and only its button is
    // off.
    clock.advance(700);
    EXPECT_FALSE(child(page, "feedbackConfirm")->isEnabled());
    click(child(page, "feedbackConfirm"));
    QTest::qWait(300);
    EXPECT_EQ(count("mac/Feed/Feedback"), 1u);
}

// The service page's border runs unbroken down both sides.
TEST_F(ContentFaultsGui, TheServicePagesBorderHasNoGap)
{
    ServiceVC *page = present(new ServiceVC);
    for (const char *tab : {"tabRight", "tabMid", "tabLeft"}) {
        SCOPED_TRACE(tab);
        click(child(page, tab));
        settle();
        // Drops the alpha channel, so the comparison with an opaque colour depends on red, green
        // and blue alone.
        const QImage image = page->view()->grab().toImage().convertToFormat(QImage::Format_RGB32);
        const QColor border(0x30, 0x42, 0x70);
        for (int y = 0; y < image.height(); ++y) {
            // Asserting stops at the first broken row instead of reporting one failure per row.
            ASSERT_EQ(image.pixelColor(0, y), border) << "left edge at y " << y;
            ASSERT_EQ(image.pixelColor(image.width() - 1, y), border) << "right edge at y " << y;
        }
    }
}

namespace {

// What the program writes to standard output meanwhile.
class StdoutCapture
{
public:
    // The redirection is made on descriptor 1, so it catches direct writes as well as buffered
    // ones. The original is kept in m_saved for finish() to put back.
    StdoutCapture() : m_path(freshDir(QStringLiteral("stdout")) + QStringLiteral("/out.txt"))
    {
        // Text buffered earlier goes to the old output first; otherwise it would land in the file.
        std::fflush(stdout);
        const int fd = ::open(QFile::encodeName(m_path).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        m_saved = ::dup(1);
        ::dup2(fd, 1);
        ::close(fd);
    }
    ~StdoutCapture() { finish(); }
    // Can be called twice: the output is restored once and m_saved of -1 skips that step
    // afterwards, while the file is read again each time.
    QByteArray finish()
    {
        if (m_saved >= 0) {
            // What is still in the buffer must reach the file before descriptor 1 points back.
            std::fflush(stdout);
            ::dup2(m_saved, 1);
            ::close(m_saved);
            m_saved = -1;
        }
        QFile file(m_path);
        file.open(QIODevice::ReadOnly);
        return file.readAll();
    }

private:
    QString m_path;
    int m_saved = -1;
};

} // namespace

// The main page's parts that no control shows: its link table traces each row
// it builds, its tabs show their pictures, and the invitation picture follows
// the remote configuration, going when its address goes.
TEST_F(ContentFaultsGui, TheMainPagesLinkTableTabPicturesAndInvitationPicture)
{
    MainVC main;
    QWidget *view = main.view();
    PresentationHost::setMainView(view);
    view->show();
    MainContentParts *parts = main.contentParts();

    StdoutCapture out;
    bool done = false;
    // done takes the result, so a fetch that fails runs into the timeout just like one that never
    // ends.
    LinkManager::shared().fetch([&](bool ok) { done = ok; });
    ASSERT_TRUE(waitFor([&] { return done; }));
    settle();
    ASSERT_GE(parts->tableView()->rowCount(), 1);
    // A whole line must equal "0"; a 0 inside a longer line does not count. finish() also gives
    // standard output back before the rest of the test.
    EXPECT_TRUE(out.finish().split('\n').contains("0")) << "no trace of row 0";

    // The names stand in tab order, left, middle, right, and the one ending in "sel" is at the
    // clicked tab. For onClickMid that is index 1.
    const struct
    {
        void (MainVC::*action)();
        const char *names[3];
    } tabs[] = {
        {&MainVC::onClickMid, {"xwjiasu", "xwxiaoxisel", "xwwode"}},
        {&MainVC::onClickRight, {"xwjiasu", "xwxiaoxi", "xwwodesel"}},
        {&MainVC::onClickLeft, {"xwjiasusel", "xwxiaoxi", "xwwode"}},
    };
    for (const auto &tab : tabs) {
        (main.*tab.action)();
        for (int i = 0; i < 3; ++i) {
            const QPixmap shown = parts->tabButton(i)->image();
            EXPECT_FALSE(shown.isNull()) << tab.names[i];
            // Equal cache keys mean that the button shares the asset's own pixmap data, which is
            // stricter than looking alike.
            EXPECT_EQ(shown.cacheKey(), ImageAssets::named(QString::fromLatin1(tab.names[i])).cacheKey()) << tab.names[i];
        }
    }

    QLabel *invite = parts->inviteImage();
    QWidget *holder = invite->parentWidget();
    EXPECT_FALSE(invite->isVisibleTo(holder)); // nothing named yet
    service->serveFile("files/invite/now.png", pictureBytes(Qt::green).toStdString(), "image/png");
    service->serveFile("files/invite/slow.png", pictureBytes(Qt::red).toStdString(), "image/png", 600);
    MyConfig config;
    config.ad_tip_btn_img = service->baseUrl() + QStringLiteral("/files/invite/now.png");
    RemoteConfigManager::shared().setModelForTesting(config);
    NotificationCenter::defaultCenter().post(NotificationName::remoteConfig());
    // Visible at once, before the picture has come: no wait stands between the post and this
    // check.
    EXPECT_TRUE(invite->isVisibleTo(holder));
    ASSERT_TRUE(waitFor([&] { return !invite->pixmap().isNull(); }));

    // A slow picture, then no address at all: the picture goes and stays away.
    config.ad_tip_btn_img = service->baseUrl() + QStringLiteral("/files/invite/slow.png");
    RemoteConfigManager::shared().setModelForTesting(config);
    NotificationCenter::defaultCenter().post(NotificationName::remoteConfig());
    // The address is cleared with no wait in between, so slow.png has no chance to arrive first.
    config.ad_tip_btn_img.clear();
    RemoteConfigManager::shared().setModelForTesting(config);
    NotificationCenter::defaultCenter().post(NotificationName::remoteConfig());
    EXPECT_FALSE(invite->isVisibleTo(holder));
    EXPECT_TRUE(invite->pixmap().isNull());
    ASSERT_TRUE(waitFor([&] { return !service->requests("files/invite/slow.png").empty(); }));
    // Longer than the 600 ms the service holds the picture back, so a late arrival would be seen.
    QTest::qWait(900);
    settle();
    EXPECT_TRUE(invite->pixmap().isNull()) << "the late picture came back";
}
