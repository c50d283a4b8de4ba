#pragma once

#include <QWidget>

// The client's one top-level window: fixed at 540 x 410, not restorable, its
// content view holding the main page. Closing it does not end the program
// while a status item can bring it back; closeRequested tells the
// application, which decides.
class MainWindow : public QWidget
{
    Q_OBJECT
public:
    explicit MainWindow(QWidget *parent = nullptr);

    // The content view (the main page fills it; HUDs show over it).
    QWidget *contentView() const { return m_content; }
    bool hasBeenExposed() const { return m_exposed; }

Q_SIGNALS:
    void closeRequested();
    // The window was put on the screen for the first time.
    void firstExposed();

protected:
    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget *m_content = nullptr;
    bool m_exposed = false;
};
