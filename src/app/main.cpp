#include <QApplication>
#include <QMainWindow>

#include "LogManager.h"

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Velto"));
    LogManager::shared();
    logInfo({QStringLiteral("app start")});

    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Velto"));
    window.setFixedSize(540, 410);
    window.show();
    return app.exec();
}
