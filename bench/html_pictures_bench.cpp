// An answer with many large remote pictures, set into an answer's view as a
// page does: 32 pictures of 4096 x 4096 (PNGs of one colour, about 58 KB
// each, inside every limit) served from a local HTTP server. Reports the
// time until every picture is shown and the text laid out, the longest time
// the main thread was held (a timer ticking every 10 ms, its largest gap),
// and the peak memory of the process (VmHWM) beside the same page without
// pictures. Each page runs in a child process of its own, so that each peak
// is its own.
//
//   html_pictures_bench [--count N] [--side PIXELS] [--format PNG|JPEG|GIF...]
#include <httplib.h>

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QTimer>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "HtmlView.h"
#include "ImageCache.h"

namespace {

struct Options
{
    int count = HtmlView::kMaxPictures;
    int side = 4096;
    QByteArray format = "PNG";
    QString child; // "plain" or "pictures" in a child
    QString png;   // in a child: the file of the picture served
};

Options options(int argc, char **argv)
{
    Options o;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--count") == 0)
            o.count = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--side") == 0)
            o.side = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--format") == 0)
            o.format = QByteArray(argv[++i]).toUpper();
        else if (std::strcmp(argv[i], "--child") == 0)
            o.child = QString::fromLatin1(argv[++i]);
        else if (std::strcmp(argv[i], "--png") == 0)
            o.png = QString::fromLocal8Bit(argv[++i]);
    }
    return o;
}

// A field of /proc/self/status in KiB ("VmHWM", "VmRSS").
long statusKb(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray prefix = QByteArray(field) + ':';
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().split(' ').value(0).toLong();
    return -1;
}

QByteArray onePicture(int side, const QByteArray &format)
{
    QImage image(side, side, QImage::Format_RGB32);
    image.fill(QColor(0x30, 0x80, 0xC0));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format.constData());
    return bytes;
}

// One page in this process; prints "key value" lines.
int runChild(int argc, char **argv, const Options &o)
{
    const bool pictures = o.child == QLatin1String("pictures");
    // Made by the parent: making it here would count its full size.
    QFile file(o.png);
    file.open(QIODevice::ReadOnly);
    const std::string png = file.readAll().toStdString();
    httplib::Server server;
    server.Get(R"(/p/(\d+)\.png)", [&png](const httplib::Request &, httplib::Response &res) {
        res.set_content(png, "image/png");
    });
    const int port = server.bind_to_any_port("127.0.0.1");
    std::thread serving([&server] { server.listen_after_bind(); });

    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QString html = QStringLiteral("<p>常见问题的答案，带有许多图片。</p>");
    for (int i = 0; i < o.count; ++i) {
        html += QStringLiteral("<p>第%1张</p>").arg(i + 1);
        if (pictures)
            html += QStringLiteral("<img src=\"http://127.0.0.1:%1/p/%2.png\">").arg(port).arg(i);
    }

    HtmlView view(QColor(0xF6, 0xF6, 0xF6), nullptr, false);
    view.resize(345, 95);
    view.show();
    QCoreApplication::processEvents();

    QElapsedTimer clock;
    qint64 lastTick = 0, longestStall = 0, laidOut = -1;
    const auto allShown = [&] {
        for (int i = 0; i < o.count; ++i) {
            const QUrl name(QStringLiteral("http://127.0.0.1:%1/p/%2.png").arg(port).arg(i));
            if (view.document()->resource(QTextDocument::ImageResource, name).value<QImage>().size() == QSize(1, 1))
                return false;
        }
        return true;
    };
    QTimer ticker;
    ticker.setInterval(10);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        longestStall = qMax(longestStall, now - lastTick);
        lastTick = now;
        if (laidOut < 0 && (!pictures || allShown())) {
            view.document()->documentLayout()->documentSize(); // laid out with every picture
            laidOut = clock.elapsed();
            // A little longer, to see the main thread after the last picture.
            QTimer::singleShot(300, &app, &QCoreApplication::quit);
        }
    });
    QTimer::singleShot(120000, &app, &QCoreApplication::quit); // a picture that never came
    clock.start();
    ticker.start();
    view.setFragment(html);
    view.document()->documentLayout()->documentSize();
    app.exec();

    std::printf("laid_out_ms %lld\nlongest_stall_ms %lld\npeak_kb %ld\nresident_kb %ld\ncached_kb %lld\n",
                laidOut, longestStall, statusKb("VmHWM"), statusKb("VmRSS"),
                ImageCache::shared().memoryBytes() / 1024);
    std::fflush(stdout);
    server.stop();
    serving.join();
    return laidOut < 0 ? 1 : 0;
}

QMap<QString, long long> runPage(const char *self, const Options &o, const QString &page, const QString &png,
                                 const QString &cacheHome)
{
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_CACHE_HOME"), cacheHome); // the disk cache of this run only
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QString::fromLocal8Bit(self), {QStringLiteral("--child"), page, QStringLiteral("--count"),
                                                QString::number(o.count), QStringLiteral("--side"), QString::number(o.side),
                                                QStringLiteral("--png"), png});
    child.waitForFinished(180000);
    QMap<QString, long long> values;
    for (const QByteArray &line : child.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> parts = line.split(' ');
        if (parts.size() == 2)
            values.insert(QString::fromLatin1(parts[0]), parts[1].toLongLong());
    }
    if (child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0)
        std::fprintf(stderr, "the %s page did not finish\n", qPrintable(page));
    return values;
}

} // namespace

int main(int argc, char **argv)
{
    const Options o = options(argc, argv);
    if (!o.child.isEmpty())
        return runChild(argc, argv, o);

    QTemporaryDir dir;
    const QString png = dir.path() + QStringLiteral("/picture.png");
    {
        QFile file(png);
        file.open(QIODevice::WriteOnly);
        file.write(onePicture(o.side, o.format));
    }
    const qint64 pngKb = QFile(png).size() / 1024;
    const auto plain = runPage(argv[0], o, QStringLiteral("plain"), png, dir.path() + QStringLiteral("/plain"));
    const auto shown = runPage(argv[0], o, QStringLiteral("pictures"), png, dir.path() + QStringLiteral("/pictures"));
    std::printf("An answer of %d pictures of %dx%d (%s of one colour, %lld KB each) in a 345x95 answer view\n",
                o.count, o.side, o.side, o.format.constData(), pngKb);
    std::printf("%-34s %16s %16s\n", "", "without pictures", "with pictures");
    std::printf("%-34s %13lld ms %13lld ms\n", "time until laid out", plain.value(QStringLiteral("laid_out_ms")),
                shown.value(QStringLiteral("laid_out_ms")));
    std::printf("%-34s %13lld ms %13lld ms\n", "longest main-thread stall", plain.value(QStringLiteral("longest_stall_ms")),
                shown.value(QStringLiteral("longest_stall_ms")));
    std::printf("%-34s %13lld MB %13lld MB  (+%lld MB)\n", "peak memory (VmHWM)",
                plain.value(QStringLiteral("peak_kb")) / 1024, shown.value(QStringLiteral("peak_kb")) / 1024,
                (shown.value(QStringLiteral("peak_kb")) - plain.value(QStringLiteral("peak_kb"))) / 1024);
    std::printf("%-34s %13lld MB %13lld MB\n", "resident at the end (VmRSS)", plain.value(QStringLiteral("resident_kb")) / 1024,
                shown.value(QStringLiteral("resident_kb")) / 1024);
    std::printf("%-34s %13lld KB %13lld KB\n", "pictures kept in memory", plain.value(QStringLiteral("cached_kb")),
                shown.value(QStringLiteral("cached_kb")));
    return plain.isEmpty() || shown.isEmpty() ? 1 : 0;
}
