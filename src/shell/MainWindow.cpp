/*
 * Holds the fixed-size top-level widget, turns a close request into a signal and reports the first
 * appearance on screen once. showEvent puts an event filter on the native window, and eventFilter
 * takes it off at the first real exposure.
 */
#include "MainWindow.h"

#include <QCloseEvent>
#include <QWindow>

#include "MainVC.h"

MainWindow::MainWindow(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("mainWindow"));
    setWindowFlag(Qt::WindowMaximizeButtonHint, false);
    setFixedSize(mainWidth, mainHeight);
    m_content = new QWidget(this);
    m_content->setObjectName(QStringLiteral("contentView"));
    m_content->setGeometry(0, 0, mainWidth, mainHeight);
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    // Ignoring the event keeps the window open; what happens next is up to the receiver of
    // closeRequested.
    event->ignore();
    Q_EMIT closeRequested();
}

void MainWindow::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The native window may not exist before the widget is shown, so the filter is installed here
    // and not in the constructor.
    if (!m_exposed && windowHandle())
        windowHandle()->installEventFilter(this);
}

bool MainWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (!m_exposed && watched == windowHandle() && event->type() == QEvent::Expose && windowHandle()->isExposed()) {
        m_exposed = true;
        windowHandle()->removeEventFilter(this);
        Q_EMIT firstExposed();
    }
    return QWidget::eventFilter(watched, event);
}
