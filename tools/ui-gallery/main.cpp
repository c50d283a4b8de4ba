// The toolkit's pages rendered to PNG files (offscreen by default), so their
// look can be checked without the client or a service:
//
//   ui-gallery [output.png]                        the sample page
//   ui-gallery --page NAME [--lang LANG] out.png   one page
//   ui-gallery --all DIR [--lang LANG]             every page, in zh-Hans, zh-Hant and en or in LANG
//
// LANG: zh (or zh-Hans), zh-Hant, en. The proxy client's windows have only
// Chinese and English texts (in zh-Hant they show their Chinese ones), but
// for the quit's keyring dialog, which has all three.
//   ui-gallery --list | --help
//
// The sample page: a dark main page with fields, flat buttons, a running
// countdown and hover items, a confirmation box presented over it with the
// mask, and a HUD. The other pages are listed by --list.

#include "ActionItemView.h"
#include "GalleryPages.h"
#include "AppFont.h"
#include "BaseVC.h"
#include "ChangeSecureTextField.h"
#include "ChangeTextField.h"
#include "Colors.h"
#include "CountDownButton.h"
#include "FlatButton.h"
#include "HUD.h"
#include "InputFormatter.h"
#include "LayerView.h"
#include "LayoutPin.h"
#include "MessageBoxVC.h"
#include "NDLayout.h"
#include "PresentationHost.h"
#include "base/StringHelper.h"
#include "UnderLineTextField.h"

#include <QApplication>
#include <QEventLoop>
#include <QLabel>
#include <QPainter>
#include <QPalette>
#include <QStyleFactory>
#include <QTimer>

#include <cstdio>
#include <unistd.h>

namespace {

QLabel *label(const QString &text, QWidget *parent, int pixelSize, const QColor &color)
{
    auto *l = new QLabel(parent);
    l->setTextFormat(Qt::PlainText);
    l->setText(text);
    l->setFont(AppFont::named(QStringLiteral("PingFangSC-Regular"), pixelSize));
    QPalette p = l->palette();
    p.setColor(QPalette::WindowText, color);
    l->setPalette(p);
    return l;
}

void styleField(QLineEdit *field, const QString &placeholder)
{
    field->setFrame(false);
    field->setPlaceholderText(placeholder);
    field->setFont(AppFont::system(14));
    QPalette p = field->palette();
    p.setColor(QPalette::Base, themeColor());
    p.setColor(QPalette::Text, lightTextColor());
    p.setColor(QPalette::PlaceholderText, colorFromHexString(QStringLiteral("#6B6F8A"), 1.0));
    field->setPalette(p);
}

FlatButton *primaryButton(const QString &title, QWidget *parent)
{
    auto *b = new FlatButton(parent);
    b->applyFlatStyle();
    b->setLayerBackgroundColor(actionBlueColor());
    b->setCornerRadius(4);
    b->setFlatTitle(title, plainWhiteColor(), AppFont::named(QStringLiteral("PingFangSC-Regular"), 14));
    return b;
}

void wait(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace

int renderSample(const QString &output)
{
    // The main window's content: 540 x 410, the dark page.
    LayerView window;
    window.resize(540, 410);
    window.setLayerBackgroundColor(pageBackgroundColor());
    PresentationHost::setMainView(&window);
    PresentationHost::setWindowContentView(&window);

    auto *title = label(QStringLiteral("验证码登录"), &window, 20, plainWhiteColor());
    LayoutPin::appKitFrame(title, QRectF(40, 350, 300, 30));
    auto *hint = label(QStringLiteral("剩余时长: ") + StringHelper::remainingTimeDetail(QStringLiteral("90061")),
                       &window, 12, lightTextColor());
    LayoutPin::appKitFrame(hint, QRectF(40, 325, 300, 20));

    // Phone field, grouped as it is typed.
    auto *phone = new ChangeTextField(&window);
    styleField(phone, QStringLiteral("请输入手机号"));
    phone->setText(formatInput(QStringLiteral("13812345678"), QStringLiteral(" "), {3, 7}, 11, phone));
    LayoutPin::appKitFrame(phone, QRectF(40, 270, 300, 32));
    auto *code = new ChangeSecureTextField(&window);
    styleField(code, QStringLiteral("请输入验证码"));
    code->setText(QStringLiteral("1234"));
    LayoutPin::appKitFrame(code, QRectF(40, 220, 190, 32));
    auto *countdown = new CountDownButton(&window);
    countdown->applyFlatStyle();
    countdown->setLayerBackgroundColor(Qt::transparent);
    countdown->setLayerBorder(accentOrangeColor(), 1);
    countdown->setCornerRadius(4);
    countdown->setFlatTitle(QStringLiteral("获取验证码"), accentOrangeColor(), AppFont::system(13));
    LayoutPin::appKitFrame(countdown, QRectF(240, 220, 100, 32));
    countdown->startCountDown(60);

    auto *invite = new UnderLineTextField(&window);
    styleField(invite, QStringLiteral("邀请码(选填)"));
    invite->setLineColor(lightTextColor());
    LayoutPin::appKitFrame(invite, QRectF(40, 172, 300, 32));

    auto *login = primaryButton(QStringLiteral("登录"), &window);
    LayoutPin::appKitFrame(login, QRectF(40, 116, 300, 36));

    // Mode items stacked by the layout helper.
    auto *modes = new LayerView(&window);
    modes->setLayerBackgroundColor(slateBlueColor());
    modes->setCornerRadius(6);
    LayoutPin::appKitFrame(modes, QRectF(370, 160, 140, 220));
    QList<QWidget *> items;
    for (const QString &name : {QStringLiteral("智能模式"), QStringLiteral("全局模式"), QStringLiteral("游戏模式")}) {
        auto *item = new ActionItemView(name, lightTextColor(), AppFont::system(12));
        item->setBorder(lightTextColor(), 1);
        item->setCornerRadius(4);
        ndLayout(item).layouts.append(NDLayoutEnum::Dimension(NSLayoutAttribute::Height, 40));
        ndLayout(item).pinEdge(NSLayoutAttribute::Left, 12).pinEdge(NSLayoutAttribute::Right, 12).pinEdge(NSLayoutAttribute::Top, 14);
        items.append(item);
    }
    static_cast<ActionItemView *>(items.first())->setColors(accentOrangeColor(), plainWhiteColor(), themeColor());
    ndLayout(modes).layoutviews = items;
    ndLayout(modes).layout();

    auto *footer = label(QStringLiteral("ui-gallery: 540 x 410"), &window, 11, colorFromHexString(QStringLiteral("#6B6F8A"), 1));
    LayoutPin::appKitFrame(footer, QRectF(40, 12, 300, 18));

    window.show();
    wait(1300); // the countdown ticks

    // Left: the page with a result HUD. Right: a confirmation box over it, with the mask.
    (new HUD(QStringLiteral("正在请求...")))->show(QStringLiteral("验证码已发送"), nullptr, HUD::UIStyle::success(), true, 0);
    HUD *progress = (new HUD(QStringLiteral("正在请求...")))->show(std::nullopt, modes, HUD::UIStyle::load(), false, 0);
    wait(400); // the HUD's show animation
    const QImage withHud = window.grab().toImage();
    progress->dismiss();
    (new HUD(QStringLiteral("正在请求...")))->show(std::nullopt, nullptr, HUD::UIStyle::text(), true, 0)->end();

    auto *box = new MessageBoxVC;
    box->hintStr = QStringLiteral("确定要停止加速吗?");
    box->ensureStr = QStringLiteral("停止");
    box->show(false, true);
    wait(100);
    const QImage withBox = window.grab().toImage();

    QImage sheet(withHud.width() + withBox.width() + 10, qMax(withHud.height(), withBox.height()),
                 QImage::Format_ARGB32);
    sheet.setDevicePixelRatio(withHud.devicePixelRatio());
    sheet.fill(Qt::white);
    {
        QPainter painter(&sheet);
        painter.drawImage(QPoint(0, 0), withHud);
        painter.drawImage(QPointF(withHud.width() / withHud.devicePixelRatio() + 10 / withHud.devicePixelRatio(), 0),
                          withBox);
    }
    if (!sheet.save(output)) {
        std::fprintf(stderr, "ui-gallery: cannot write %s\n", qPrintable(output));
        return 1;
    }
    std::printf("ui-gallery: wrote %s (%dx%d)\n", qPrintable(output), sheet.width(), sheet.height());
    return 0;
}

const char kUsage[] =
    "usage: ui-gallery [output.png]                        the sample page\n"
    "       ui-gallery --page NAME [--lang LANG] out.png   one page (names: ui-gallery --list)\n"
    "       ui-gallery --all DIR [--lang LANG]             every page, in zh-Hans, zh-Hant and en or in LANG\n"
    "       LANG: zh (or zh-Hans), zh-Hant, en\n"
    "       ui-gallery --list                              the names of the pages\n"
    "       ui-gallery --help                              this text\n";

int main(int argc, char **argv)
{
    // Asked for help, or given an option it does not know: the usage, and
    // nothing rendered (an option is never taken for a file name).
    for (int i = 1; i < argc; ++i) {
        const QByteArray arg(argv[i]);
        if (arg == "-h" || arg == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        }
    }
    if (argc > 1 && argv[1][0] == '-' && QByteArray(argv[1]) != "--list" && QByteArray(argv[1]) != "--all" &&
        QByteArray(argv[1]) != "--page") {
        std::fprintf(stderr, "ui-gallery: unknown option %s\n%s", argv[1], kUsage);
        return 2;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Chromium of the web page: without GPU (and without its sandbox when
    // run as root, as on CI); this is a development tool.
    if (qEnvironmentVariableIsEmpty("QTWEBENGINE_CHROMIUM_FLAGS"))
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu");
    if (::geteuid() == 0)
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    const QStringList args = QCoreApplication::arguments().mid(1);
    if (args.value(0) == QLatin1String("--list")) {
        for (const QString &name : galleryPageNames())
            std::printf("%s\n", qPrintable(name));
        return 0;
    }
    // "--lang LANG" right after the page's name or the folder.
    const auto language = [&args](QStringList *languages) {
        if (args.value(2) != QLatin1String("--lang"))
            return true;
        const QString lang = args.value(3);
        if (!galleryLanguage(lang)) {
            std::fprintf(stderr, "ui-gallery: --lang takes zh, zh-Hans, zh-Hant or en, not \"%s\"\n%s", qPrintable(lang),
                         kUsage);
            return false;
        }
        *languages = {lang};
        return true;
    };
    if (args.value(0) == QLatin1String("--all")) {
        QStringList languages = galleryLanguages();
        if (!language(&languages))
            return 2;
        return renderAllPages(args.value(1, QStringLiteral(".")), languages);
    }
    if (args.value(0) == QLatin1String("--page")) {
        const QString name = args.value(1);
        QStringList languages{QStringLiteral("zh")};
        if (!language(&languages))
            return 2;
        const int next = args.value(2) == QLatin1String("--lang") ? 4 : 2;
        return renderPage(name, languages.first(), args.value(next, name + QStringLiteral(".png")));
    }
    return renderSample(args.value(0, QStringLiteral("ui-gallery.png")));
}
