// Remote pictures as a hostile server sends them, on the pages that show
// them: vector pictures that name local files (a picture, a FIFO,
// /dev/zero) or hold huge embedded pictures, raster pictures of every kind,
// pictures far larger than they are shown, a download that drips a byte a
// second, more pictures than memory should keep, and pictures that arrive
// together.

#include <QAbstractTextDocumentLayout>
#include <QBuffer>
#include <QImageReader>
#include <QLabel>
#include <QStyle>
#include <QTextDocument>
#include <QtEndian>

#include <httplib.h>

#include <chrono>
#include <iostream>
#include <thread>

#include "ContentFixture.h"
#include "HtmlView.h"
#include "ImageCache.h"
#include "QAVC.h"
#include "RowTable.h"
#include "RuleVC.h"

using namespace contenttest;
using Reply = FakeService::Reply;

namespace {

class ContentPicturesGui : public ContentFixture
{
public:
    // The answer of the questions page showing html, presented as the user
    // opens it; null when it does not come.
    HtmlView *answer(const std::string &html)
    {
        service->route("mac/Config/Questions", Reply::ok({{"list", {{{"title", "图"}, {"content", html}}}}}));
        QAVC *page = present(new QAVC);
        if (!waitFor([&] { return page->tableView()->rowCount() == 1; }))
            return nullptr;
        auto *row = qobject_cast<QACell *>(page->tableView()->rowView(0));
        return row ? row->webView() : nullptr;
    }

    // The rule page showing the picture at address.
    RuleVC *rulePage(const QString &address)
    {
        MyConfig config;
        config.activity_rule_img = address;
        RemoteConfigManager::shared().setModelForTesting(config);
        return present(new RuleVC);
    }

    // Every picture under way has arrived or failed; with a view, first
    // every one of asked pictures it shows has been asked for (its layout
    // asks, and the asks go out after it), and what arrived is in its
    // document afterwards.
    bool allLoaded(HtmlView *view = nullptr, int asked = 0)
    {
        if (view && !waitFor([&] { return view->picturesAsked() >= asked; }, 30000))
            return false;
        settle();
        if (!waitFor([] { return ImageCache::shared().loadsUnderWay() == 0; }, 30000))
            return false;
        settle();
        return true;
    }

    std::string url(const std::string &path) const { return service->baseUrl().toStdString() + "/" + path; }
};

// What the view's document holds for the picture at address: the 1x1
// stand-in until the picture arrives.
QImage pictureIn(HtmlView *view, const std::string &address)
{
    return view->document()
        ->resource(QTextDocument::ImageResource, QUrl(QString::fromStdString(address)))
        .value<QImage>();
}

std::string img(const std::string &address, const std::string &attributes = {})
{
    return "<img src=\"" + address + "\"" + (attributes.empty() ? "" : " " + attributes) + ">";
}

// A GIF of one colour (Qt writes none): a two-colour table and codes of
// three bits, with a clear code before every second pixel so that the code
// size never grows.
QByteArray gifOfOneColour(const QColor &colour, int side)
{
    QByteArray out("GIF89a");
    const auto le16 = [&out](int v) {
        out.append(char(v & 0xff));
        out.append(char((v >> 8) & 0xff));
    };
    le16(side);
    le16(side);
    out.append(char(0x80)).append('\0').append('\0'); // a global table of two colours
    out.append(char(colour.red())).append(char(colour.green())).append(char(colour.blue()));
    out.append(3, '\0');
    out.append(',');
    le16(0);
    le16(0);
    le16(side);
    le16(side);
    out.append('\0');
    out.append(char(2)); // the smallest code size
    QByteArray codes;
    quint32 pending = 0;
    int bits = 0;
    const auto put = [&](quint32 code) {
        pending |= code << bits;
        for (bits += 3; bits >= 8; bits -= 8) {
            codes.append(char(pending & 0xff));
            pending >>= 8;
        }
    };
    for (int i = 0; i < side * side; ++i) {
        if (i % 2 == 0)
            put(4); // clear
        put(0);
    }
    put(5); // end
    if (bits > 0)
        codes.append(char(pending & 0xff));
    for (qsizetype i = 0; i < codes.size(); i += 255) {
        const QByteArray block = codes.mid(i, 255);
        out.append(char(block.size())).append(block);
    }
    out.append('\0').append(';');
    return out;
}

} // namespace

// A vector picture draws other files into itself: one that names a local
// picture would show that picture's pixels, one that names a FIFO would
// block a decoding thread for ever (and the client at its end), /dev/zero
// would never end, and embedded pictures cost their full size however small
// the picture says it is. Served as what it is and labelled as a PNG, each
// stays the empty stand-in, in an answer and as the rule picture, opens no
// local file, and the pictures after them still come.
TEST_F(ContentPicturesGui, ARemoteVectorPictureIsNoPictureAndOpensNoLocalFile)
{
    const QString dir = freshDir(QStringLiteral("svg"));
    const QString localPicture = dir + QStringLiteral("/green.png");
    {
        QFile file(localPicture);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(pictureBytes(Qt::green, 64));
    }
    WatchedFifo fifo(dir + QStringLiteral("/pipe.png"));
    ASSERT_TRUE(fifo.made());
    const std::string fifoPath = QFile::encodeName(dir + QStringLiteral("/pipe.png")).toStdString();
    const std::string embedded =
        "data:image/png;base64," + pictureBytes(Qt::green, 4000).toBase64().toStdString();

    const auto svg = [](const std::string &inside, int side = 64) {
        const std::string s = std::to_string(side);
        return "<?xml version=\"1.0\"?><svg xmlns=\"http://www.w3.org/2000/svg\" "
               "xmlns:xlink=\"http://www.w3.org/1999/xlink\" width=\"" +
               s + "\" height=\"" + s + "\">" + inside + "</svg>";
    };
    const auto image = [](const std::string &href) {
        return "<image x=\"0\" y=\"0\" width=\"64\" height=\"64\" xlink:href=\"" + href + "\"/>";
    };
    std::string manyEmbedded;
    for (int i = 0; i < 8; ++i)
        manyEmbedded += image(embedded);
    const struct
    {
        const char *name;
        std::string svg;
    } rows[] = {
        {"a local picture by its path", svg(image(QFile::encodeName(localPicture).toStdString()))},
        {"a local picture by a file address", svg(image(QUrl::fromLocalFile(localPicture).toString().toStdString()))},
        {"a FIFO", svg(image(fifoPath))},
        {"/dev/zero", svg(image("/dev/zero"))},
        {"large embedded pictures", svg(manyEmbedded, 10)},
    };
    const char *labels[] = {"image/svg+xml", "image/png"};

    std::string html = "<p>前</p>";
    std::vector<std::pair<std::string, std::string>> served; // trace, address
    for (size_t i = 0; i < std::size(rows); ++i)
        for (size_t j = 0; j < std::size(labels); ++j) {
            const std::string path = "files/svg/" + std::to_string(i) + (j == 0 ? ".svg" : ".png");
            service->serveFile(path, rows[i].svg, labels[j]);
            served.emplace_back(std::string(rows[i].name) + " as " + labels[j], url(path));
            html += img(url(path));
        }
    service->serveFile("files/svg/good.png", pictureBytes(Qt::red, 24).toStdString(), "image/png");
    html += img(url("files/svg/good.png")) + "<p>后</p>";

    HtmlView *view = answer(html);
    ASSERT_TRUE(view);
    ASSERT_TRUE(waitFor([&] { return shows(view, Qt::red); })) << "the picture after them";
    ASSERT_TRUE(allLoaded(view, int(served.size()) + 1));
    settle();
    for (const auto &[trace, address] : served) {
        SCOPED_TRACE(trace);
        EXPECT_FALSE(service->requests(address.substr(service->baseUrl().size() + 1)).empty());
        EXPECT_EQ(pictureIn(view, address).size(), QSize(1, 1));
    }
    EXPECT_FALSE(shows(view, Qt::green)) << "a local picture's pixels are shown";

    for (const auto &[trace, address] : served) {
        SCOPED_TRACE(trace + " as the rule picture");
        RuleVC *page = rulePage(QString::fromStdString(address));
        ASSERT_TRUE(allLoaded());
        settle();
        EXPECT_TRUE(page->imageView()->pixmap().isNull());
        page->dismiss(false);
    }
    EXPECT_EQ(fifo.stop(), 0) << "the FIFO was opened";
}

// Every raster format the client reads shows, whatever the server says it
// is; WebP only where Qt has its plugin.
TEST_F(ContentPicturesGui, RasterPicturesOfEachFormatAreShown)
{
    const struct
    {
        const char *format;
        QByteArray bytes;
    } rows[] = {
        {"png", pictureBytes(Qt::red, 24, "PNG")},
        {"jpeg", pictureBytes(Qt::red, 24, "JPEG")},
        {"gif", gifOfOneColour(Qt::red, 24)},
        {"bmp", pictureBytes(Qt::red, 24, "BMP")},
        {"webp", pictureBytes(Qt::red, 24, "WEBP")},
    };
    std::string html = "<p>格式</p>";
    for (const auto &row : rows) {
        const std::string path = std::string("files/raster/picture.") + row.format;
        service->serveFile(path, row.bytes.toStdString(), "application/octet-stream");
        html += img(url(path));
    }
    HtmlView *view = answer(html);
    ASSERT_TRUE(view);
    ASSERT_TRUE(allLoaded(view, int(std::size(rows))));
    for (const auto &row : rows) {
        SCOPED_TRACE(row.format);
        if (!QImageReader::supportedImageFormats().contains(row.format)) {
            std::cout << "[  SKIPPED ] the " << row.format << " row: this Qt has no plugin for it" << std::endl;
            continue;
        }
        ASSERT_FALSE(row.bytes.isEmpty());
        const QImage shown = pictureIn(view, url(std::string("files/raster/picture.") + row.format));
        ASSERT_EQ(shown.size(), QSize(24, 24));
        const QColor centre = shown.pixelColor(12, 12);
        EXPECT_GT(centre.red(), 200);
        EXPECT_LT(centre.green(), 60);
        EXPECT_LT(centre.blue(), 60);
    }
}

// A picture of 4096 x 4096 is kept at the size it is shown: the answer's
// width (or the <img>'s own width and height, or one of them with the other
// following), never taller than an answer shows, and the rule page's size.
TEST_F(ContentPicturesGui, APictureIsKeptAtTheSizeItIsShown)
{
    service->serveFile("files/size/big.png", pictureBytes(Qt::red, 4096).toStdString(), "image/png");
    QImage tall(100, 4000, QImage::Format_RGB32);
    tall.fill(Qt::red);
    QByteArray tallBytes;
    QBuffer buffer(&tallBytes);
    buffer.open(QIODevice::WriteOnly);
    tall.save(&buffer, "PNG");
    service->serveFile("files/size/tall.png", tallBytes.toStdString(), "image/png");
    const std::string big = url("files/size/big.png");

    HtmlView *view = answer("<p>大图</p>" + img(big) + img(big + "?both", "width=\"40\" height=\"20\"") +
                            img(big + "?width", "width=\"100\"") + img(big + "?height", "height=\"30\"") +
                            img(big + "?huge", "width=\"4000\" height=\"4000\"") + img(url("files/size/tall.png")));
    ASSERT_TRUE(view);
    ASSERT_TRUE(allLoaded(view, 6));
    settle();
    // As wide as the text was when the pictures were asked for (its
    // scroll bar, if it had one then, taken off).
    const int width = pictureIn(view, big).width();
    const int widest = view->width() - 2 * int(view->document()->documentMargin());
    EXPECT_LE(width, widest);
    EXPECT_GE(width, widest - view->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, view));
    const struct
    {
        const char *name;
        std::string address;
        QSize size;
    } rows[] = {
        {"as wide as the answer", big, QSize(width, width)},
        {"both sides given", big + "?both", QSize(40, 20)},
        {"the width given", big + "?width", QSize(100, 100)},
        {"the height given", big + "?height", QSize(30, 30)},
        {"sides larger than the answer", big + "?huge", QSize(width, HtmlView::kMaxPictureHeight)},
        {"taller than an answer shows", url("files/size/tall.png"), QSize(25, HtmlView::kMaxPictureHeight)},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(pictureIn(view, row.address).size(), row.size);
    }

    RuleVC *page = rulePage(QString::fromStdString(big));
    ASSERT_TRUE(waitFor([&] { return !page->imageView()->pixmap().isNull(); }));
    EXPECT_EQ(page->imageView()->pixmap().size(), page->imageView()->size() * page->imageView()->devicePixelRatioF());
    EXPECT_LT(ImageCache::shared().memoryBytes(), 4096 * 4096 * 4) << "a picture is kept at its full size";
}

// A server that sends a byte a second never lets a download go idle: the
// download ends at its deadline all the same, and both askers of the
// address (an answer and the rule page, sharing the one download) keep the
// empty picture.
TEST_F(ContentPicturesGui, ADownloadThatDripsEndsAtItsDeadline)
{
    httplib::Server drip;
    std::atomic<bool> stopping{false};
    std::atomic<int> asked{0};
    drip.Get("/drip.png", [&](const httplib::Request &, httplib::Response &res) {
        ++asked;
        res.set_chunked_content_provider("image/png", [&](size_t offset, httplib::DataSink &sink) {
            const std::string bytes = offset == 0 ? std::string("\x89PNG\r\n\x1a\n", 8) : std::string(1, '\0');
            if (!sink.write(bytes.data(), bytes.size()))
                return false;
            for (int i = 0; i < 50 && !stopping; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            return !stopping && offset < 600;
        });
    });
    const int port = drip.bind_to_any_port("127.0.0.1");
    std::thread server([&] { drip.listen_after_bind(); });
    struct End
    {
        httplib::Server &server;
        std::thread &thread;
        std::atomic<bool> &stopping;
        ~End()
        {
            ImageCache::setDeadlineForTesting(0);
            stopping = true;
            server.stop();
            if (thread.joinable())
                thread.join();
        }
    } end{drip, server, stopping};
    ASSERT_GT(port, 0);
    ImageCache::setDeadlineForTesting(2000);
    const std::string address = "http://127.0.0.1:" + std::to_string(port) + "/drip.png";
    service->serveFile("files/drip/after.png", pictureBytes(Qt::red, 24).toStdString(), "image/png");

    const int downloads = ImageCache::shared().downloadCount();
    HtmlView *view = answer("<p>慢</p>" + img(address) + img(url("files/drip/after.png")));
    ASSERT_TRUE(view);
    RuleVC *page = rulePage(QString::fromStdString(address));
    ASSERT_TRUE(waitFor([&] { return asked > 0; }));
    ASSERT_TRUE(waitFor([] { return ImageCache::shared().loadsUnderWay() == 0; }, 20000))
        << "the download goes on";
    settle();
    EXPECT_EQ(asked.load(), 1);
    EXPECT_EQ(ImageCache::shared().downloadCount() - downloads, 2) << "the dripping one and the one after it";
    EXPECT_EQ(pictureIn(view, address).size(), QSize(1, 1));
    EXPECT_TRUE(page->imageView()->pixmap().isNull());
    EXPECT_TRUE(shows(view, Qt::red)) << "the picture after it";
}

// Pictures kept in memory take at most their budget: asked for one after
// another at many addresses, the latest are answered at once and the first
// ones are fetched again.
TEST_F(ContentPicturesGui, TheMemoryKeepsPicturesWithinItsBytes)
{
    const int side = 1024; // 4 MB a picture decoded
    const int count = int(2 * ImageCache::kMemoryBytes / (side * side * 4)) + 2;
    for (int i = 0; i < count; ++i)
        service->serveFile("files/memory/" + std::to_string(i) + ".png", pictureBytes(Qt::red, side).toStdString(),
                           "image/png");
    const auto address = [&](int i) { return QString::fromStdString(url("files/memory/" + std::to_string(i) + ".png")); };
    const PictureFit fit{QSize(side, side), Qt::IgnoreAspectRatio, 1};
    QObject receiver;
    // Whether the picture came at once, from memory.
    const auto load = [&](int i) {
        bool came = false, atOnce = false;
        ImageCache::shared().load(address(i), fit, &receiver, [&](const QImage &picture) {
            came = true;
            EXPECT_EQ(picture.size(), QSize(side, side));
        });
        atOnce = came;
        EXPECT_TRUE(waitFor([&] { return came; }, 30000));
        return atOnce;
    };
    for (int i = 0; i < count; ++i) {
        SCOPED_TRACE(i);
        EXPECT_FALSE(load(i));
        EXPECT_LE(ImageCache::shared().memoryBytes(), ImageCache::kMemoryBytes);
    }
    EXPECT_GT(ImageCache::shared().memoryBytes(), ImageCache::kMemoryBytes / 2);
    const int downloads = ImageCache::shared().downloadCount();
    EXPECT_TRUE(load(count - 1)) << "the latest picture is kept";
    EXPECT_EQ(ImageCache::shared().downloadCount(), downloads);
    EXPECT_FALSE(load(0)) << "the first picture was kept";
    EXPECT_EQ(ImageCache::shared().downloadCount(), downloads + 1);
}

// Pictures that arrive together (here all from memory, on a second look)
// are laid out together: the text, which each of them makes taller, takes
// its new size once.
TEST_F(ContentPicturesGui, PicturesThatArriveTogetherAreLaidOutOnce)
{
    std::string html = "<p>多图</p>";
    for (int i = 0; i < 8; ++i) {
        const std::string path = "files/batch/" + std::to_string(i) + ".png";
        service->serveFile(path, pictureBytes(Qt::red, 24 + i).toStdString(), "image/png");
        html += img(url(path));
    }
    {
        HtmlView first(Qt::white, mainView);
        first.resize(345, 95);
        first.show();
        first.setFragment(QString::fromStdString(html));
        ASSERT_TRUE(waitFor([&] { return shows(&first, Qt::red); }));
        ASSERT_TRUE(allLoaded(&first, 8));
        settle();
    }

    HtmlView view(Qt::white, mainView);
    view.resize(345, 95);
    view.show();
    int changes = 0;
    QObject::connect(view.document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, &view,
                     [&] { ++changes; });
    view.setFragment(QString::fromStdString(html));
    changes = 0;
    ASSERT_TRUE(waitFor([&] {
        for (int i = 0; i < 8; ++i)
            if (pictureIn(&view, url("files/batch/" + std::to_string(i) + ".png")).size() != QSize(24 + i, 24 + i))
                return false;
        return true;
    }));
    settle();
    EXPECT_EQ(changes, 1);
}
