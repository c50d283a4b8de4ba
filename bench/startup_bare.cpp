// startup_bare: the yardsticks of startup_bench. A bare Qt Widgets window of
// the client's size (540 x 410), shown at once; it reports its first expose
// the way the client does ("velto-trace window-shown" on standard error) and
// runs until SIGTERM.
//
//   startup_bare [--label TEXT --family FAMILY]
//
// With --label the window shows one label with TEXT in FAMILY at 13 px: the
// least a window that shows any of the client's text has to do (fontconfig's
// set-up, the font's first load) on top of Qt itself.

#include <QApplication>
#include <QEvent>
#include <QFont>
#include <QLabel>
#include <QWidget>
#include <QWindow>

#include <csignal>
#include <cstdio>

namespace {

class ExposeWatch : public QObject
{
protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        auto *window = qobject_cast<QWindow *>(watched);
        if (window && event->type() == QEvent::Expose && window->isExposed()) {
            window->removeEventFilter(this);
            std::fprintf(stderr, "velto-trace window-shown\n");
            std::fflush(stderr);
        }
        return false;
    }
};

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    std::signal(SIGTERM, [](int) { QCoreApplication::quit(); });
    QWidget window;
    window.setFixedSize(540, 410);
    const QStringList args = QCoreApplication::arguments();
    const qsizetype labelAt = args.indexOf(QStringLiteral("--label"));
    const qsizetype familyAt = args.indexOf(QStringLiteral("--family"));
    if (labelAt > 0 && labelAt + 1 < args.size()) {
        auto *label = new QLabel(args.at(labelAt + 1), &window);
        QFont font(familyAt > 0 && familyAt + 1 < args.size() ? args.at(familyAt + 1) : QString());
        font.setPixelSize(13);
        label->setFont(font);
        label->move(20, 20);
    }
    window.winId();
    ExposeWatch watch;
    window.windowHandle()->installEventFilter(&watch);
    window.show();
    return app.exec();
}
