#pragma once

#include <QDialog>

class QDialogButtonBox;

// The base of the proxy client's small windows: a top-level dialog whose
// texts follow the interface language, that can shake to refuse an input
// and tells when it closes.
class ProxyWindow : public QDialog
{
    Q_OBJECT
public:
    explicit ProxyWindow(QWidget *parent = nullptr);
    // Shakes the window sideways (0.5 s) and leaves it where it was.
    void playRejectShake();
    int shakeCount() const { return m_shakes; }

    static QString tr2(const char *source);

Q_SIGNALS:
    void windowWillClose();

protected:
    void closeEvent(QCloseEvent *event) override;
    void done(int result) override;
    // OK and Cancel buttons with the window's texts.
    QDialogButtonBox *okCancelButtons();

private:
    int m_shakes = 0;
    bool m_closing = false;
};
