#pragma once

#include <QImage>

#include "ProxyWindow.h"

class QLabel;

// Shows a server's share link as a QR code of 250 x 250 with its title, and
// copies the picture on request. Main thread.
class TRQQRCodeWindowController : public ProxyWindow
{
    Q_OBJECT
public:
    explicit TRQQRCodeWindowController(QWidget *parent = nullptr);
    void setQrCode(const QString &text);
    void setTitleText(const QString &title);
    void setQRCode(const QString &text);
    void copyQRCode();
    static QImage createQRImageForString(const QString &text, const QSize &size);
    QImage shownImage() const { return m_image; }

    QString qrCode;
    QString title;
    QLabel *titleTextField = nullptr;
    QLabel *imageView = nullptr;

private:
    QImage m_image;
};
