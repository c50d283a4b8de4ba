// The picture feedback window and page against the development service: the
// picture goes up as chosen and the report carries its address.

#include <QLabel>
#include <QLineEdit>

#include "ChangeTextArea.h"
#include "ChangeTextField.h"
#include "ContentFixture.h"
#include "DragButton.h"
#include "FeedbackVC.h"
#include "FlatButton.h"
#include "PictureUpload.h"
#include "ZKFeedBackVC.h"

using namespace contenttest;
using Reply = FakeService::Reply;

namespace {

// Both pages under test send their uploads and their reports to one path of the fake service, so
// each test drives a page by its click handlers, waits, and then reads back what the service
// recorded through uploads() and submits().
class PictureFeedbackGui : public ContentFixture
{
};

// Pictures and reports share one path, and what marks a picture is its multipart body. The matches
// are copied out in the order requests() gives them, so up[0] is the first upload listed.
std::vector<FakeService::Request> uploads(const FakeService &service)
{
    std::vector<FakeService::Request> out;
    for (const auto &r : service.requests("mac/Index/Index"))
        if (r.multipart)
            out.push_back(r);
    return out;
}

// The other half of the split: POSTs on the same path that are not multipart. The method is
// checked as well, so a plain GET of the path is not counted as a report.
std::vector<FakeService::Request> submits(const FakeService &service)
{
    std::vector<FakeService::Request> out;
    for (const auto &r : service.requests("mac/Index/Index"))
        if (!r.multipart && r.method == "POST")
            out.push_back(r);
    return out;
}

} // namespace

TEST_F(PictureFeedbackGui, AChosenPictureGoesUpAndTheReportCarriesItsAddress)
{
    // Kept so that the uploaded bytes can be compared with the very bytes written to disk.
    const QByteArray picture = pngBytes(16);
    ZKFeedBackVC *page = present(new ZKFeedBackVC);
    EXPECT_EQ(page->view()->size(), QSize(540, 410));
    // The name says JPEG; the content decides.
    const QString path = writeFile(QStringLiteral("shot.jpg"), picture);
    // Stands in for the file dialog. The path is captured by value, so the closure does not depend
    // on the local variable.
    page->chooseFile = [path] { return path; };
    page->onClickPickFile();
    EXPECT_TRUE(page->pickedImage()->isVisibleTo(page->view()));
    EXPECT_FALSE(page->image()->isVisibleTo(page->view()));
    // The upload finishes some time after the click, and filePath() stays empty until its answer
    // is in. Looking at the recorded requests before this wait could find none.
    ASSERT_TRUE(waitFor([&] { return !page->filePath().isEmpty(); }));
    const auto up = uploads(*service);
    // An ASSERT, because up[0] is indexed next and an empty vector must end the test here. The
    // same holds for the file list below.
    ASSERT_EQ(up.size(), 1u);
    ASSERT_EQ(up[0].files.size(), 1u);
    EXPECT_EQ(up[0].files[0].name, "file");
    EXPECT_EQ(QByteArray::fromStdString(up[0].files[0].content), picture);
    EXPECT_EQ(up[0].files[0].contentType, "image/png");
    // The chosen file was shot.jpg with PNG bytes, so the extension sent has been changed to agree
    // with the content type above.
    EXPECT_TRUE(QString::fromStdString(up[0].files[0].filename).endsWith(QLatin1String(".png")));
    EXPECT_TRUE(up[0].headers.count("ts"));
    EXPECT_TRUE(page->filePath().startsWith(service->baseUrl() + QStringLiteral("/files/uploads/")));

    page->onClickType2();
    page->textView()->setText(QStringLiteral("截图如上"));
    // A successful report closes the page, which then deletes itself.
    const QString uploaded = page->filePath();
    // QPointer turns null when the object is destroyed, so the wait further down can ask about the
    // page without touching freed memory. For the same reason the address was copied out before
    // the click.
    const QPointer<ZKFeedBackVC> shown(page);
    page->onClickEnsure();
    ASSERT_TRUE(waitFor([&] { return submits(*service).size() == 1; }));
    const auto sent = submits(*service).front();
    EXPECT_EQ(sent.rejection, std::string());
    EXPECT_EQ(sent.params.value("image_url").toString(), uploaded);
    EXPECT_EQ(sent.params.value("type").toString(), QStringLiteral("2"));
    EXPECT_EQ(sent.params.value("desc").toString(), QStringLiteral("截图如上"));
    // Either state counts as closed. The null test comes first, so isPresented() is not called on
    // a page that has already been deleted.
    ASSERT_TRUE(waitFor([&] { return !shown || !shown->isPresented(); }));
    // The success message is looked up on the main view because the page is going away; the
    // failure tests below find theirs on the page's own view.
    EXPECT_EQ(hudText(mainView), QStringLiteral("提交成功"));
}

TEST_F(PictureFeedbackGui, TheReportWaitsForAnUploadUnderWay)
{
    // The upload answers late.
    service->route("mac/Index/Index", [this](const FakeService::Request &request) {
        // The handler serves both kinds of request, so reports are answered at once and the delay
        // below touches uploads alone.
        if (!request.multipart)
            return Reply::ok(nlohmann::json::object());
        // Holds the upload's answer back for 400 ms, so that the text is set and the submit button
        // clicked while the upload is still under way.
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        // A body written out by hand gives the picture a fixed address, which the report's
        // image_url can then be compared with.
        Reply reply = Reply::of(FakeService::Mode::Raw);
        reply.raw = R"({"code":200,"msg":"ok","data":{"file_path":"https://img.example.com/late.png"}})";
        return reply;
    });
    ZKFeedBackVC *page = present(new ZKFeedBackVC);
    page->choosePicture(writeFile(QStringLiteral("a.png"), pngBytes()));
    page->textView()->setText(QStringLiteral("上传中就提交"));
    // The click comes before the upload has an address. The disabled button shows that the click
    // was taken. The report must go out by itself after the late answer, and once; sent at the
    // click, it could not carry late.png.
    page->onClickEnsure();
    EXPECT_FALSE(page->submitButton()->isEnabled());
    ASSERT_TRUE(waitFor([&] { return submits(*service).size() == 1; }));
    EXPECT_EQ(submits(*service).front().params.value("image_url").toString(),
              QStringLiteral("https://img.example.com/late.png"));
}

TEST_F(PictureFeedbackGui, AFailedUploadSaysSoAndAnEmptyDescriptionGoesAsItIs)
{
    ZKFeedBackVC *page = present(new ZKFeedBackVC);
    // The service takes the picture but gives no address: a failure, said so.
    service->route("mac/Index/Index", [](const FakeService::Request &request) {
        if (!request.multipart)
            return Reply::ok(nlohmann::json::object());
        Reply reply = Reply::of(FakeService::Mode::Raw);
        // The code says success but there is no data and so no file_path. A success code alone
        // must not count as an uploaded picture.
        reply.raw = R"({"code":200})";
        return reply;
    });
    page->choosePicture(writeFile(QStringLiteral("ok.png"), pngBytes()));
    // Waits for the end of the upload and not for an address: filePath() stays empty on failure,
    // so waiting for it would run until the timeout.
    ASSERT_TRUE(waitFor([&] { return !page->upload()->isUploading(); }));
    EXPECT_EQ(hudText(page->view()), QStringLiteral("图片上传失败,请重试"));
    EXPECT_TRUE(page->filePath().isEmpty());
    EXPECT_FALSE(page->pickedImage()->isVisibleTo(page->view()));

    // An empty description goes out as it is, without a picture.
    page->onClickEnsure();
    ASSERT_TRUE(waitFor([&] { return submits(*service).size() == 1; }));
    // A null QString and an empty one compare equal, so these two checks hold for either form of
    // an empty value.
    EXPECT_EQ(submits(*service).front().params.value("desc").toString(), QString());
    EXPECT_EQ(submits(*service).front().params.value("image_url").toString(), QString());
}

TEST_F(PictureFeedbackGui, AFailedReportSaysSoAndKeepsThePage)
{
    // Every request on the path gets the error. No picture is chosen in this test, so the report
    // is the request that meets it.
    service->route("mac/Index/Index", Reply::error(100400, "提交失败了"));
    ZKFeedBackVC *page = present(new ZKFeedBackVC);
    page->textView()->setText(QStringLiteral("没有图片"));
    page->onClickEnsure();
    // The text shown is the service's own message from the reply above, passed on to the user
    // unchanged.
    ASSERT_TRUE(waitFor([&] { return hudText(page->view()) == QStringLiteral("提交失败了"); }));
    EXPECT_TRUE(page->isPresented());
    // The button is disabled while a report is being sent and has to come back after a failure, or
    // the text kept on the page could not be sent again.
    EXPECT_TRUE(page->submitButton()->isEnabled());
    const auto sent = submits(*service);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent.front().params.value("image_url").toString(), QString());
}

TEST_F(PictureFeedbackGui, TheTabsAndTypesHighlightOneButtonEach)
{
    ZKFeedBackVC *page = present(new ZKFeedBackVC);
    EXPECT_TRUE(page->feedbackView()->isVisible());
    EXPECT_FALSE(page->answerView()->isVisible());
    page->onClickAnswer();
    EXPECT_FALSE(page->feedbackView()->isVisible());
    EXPECT_TRUE(page->answerView()->isVisible());
    // The chosen tab is the one drawn without a border, and the other one has a border. The type
    // buttons below follow the same rule.
    EXPECT_EQ(page->answerButton()->layerBorderWidth(), 0);
    EXPECT_GT(page->feedbackButton()->layerBorderWidth(), 0);
    page->onClickType1();
    // Type buttons are numbered from zero, so onClickType1() selects the middle of the three. The
    // comparison demands a zero border at i = 1 and a border at 0 and 2.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(page->typeButton(i)->layerBorderWidth() == 0, i == 1) << i;
}

TEST_F(PictureFeedbackGui, TheFeedbackPageCountsCharactersAndSendsItsPicture)
{
    FeedbackVC *page = present(new FeedbackVC);
    EXPECT_EQ(page->charCountLab()->text(), QStringLiteral("500"));
    // One character over the limit: 501 are cut to 500, and the label, which counts what is left,
    // goes from 500 to 0.
    page->feedbackTF()->setText(QString(501, QChar(u'字')));
    // The change closure is called directly with the field's text, so trimming and counting run no
    // matter what setText() itself reports.
    page->feedbackTF()->textDidChangeClosure(page->feedbackTF()->text());
    EXPECT_EQ(page->feedbackTF()->text().size(), 500);
    EXPECT_EQ(page->charCountLab()->text(), QStringLiteral("0"));

    // A dropped file.
    const QString path = writeFile(QStringLiteral("drop.png"), pngBytes());
    page->picBtn()->dragComplete(QList<QUrl>{QUrl::fromLocalFile(path)});
    // uploadModel is an optional that gains a value once the upload has succeeded. Sending before
    // that would test the report without its picture.
    ASSERT_TRUE(waitFor([&] { return page->uploadModel.has_value(); }));
    page->telTF()->setText(QStringLiteral("13800138000"));
    page->sendItemDidClick();
    ASSERT_TRUE(waitFor([&] { return submits(*service).size() == 1; }));
    const auto sent = submits(*service).front();
    EXPECT_EQ(sent.params.value("type").toString(), QStringLiteral("1"));
    // The page and its uploadModel are still there after the report, unlike ZKFeedBackVC, which
    // closes. The picture goes when the form is cancelled.
    EXPECT_EQ(sent.params.value("image_url").toString(), page->uploadModel->filePath);
    EXPECT_EQ(sent.params.value("phone").toString(), QStringLiteral("13800138000"));

    // Cancel empties the form and the picture with it.
    page->cancelItemDidClick();
    EXPECT_TRUE(page->feedbackTF()->text().isEmpty());
    EXPECT_EQ(page->charCountLab()->text(), QStringLiteral("500"));
    EXPECT_FALSE(page->uploadModel.has_value());
    page->sendItemDidClick();
    // The one request counted is the earlier report. This page refuses an empty description, while
    // ZKFeedBackVC sends it as it is.
    EXPECT_EQ(submits(*service).size(), 1u); // empty description: nothing sent
}
