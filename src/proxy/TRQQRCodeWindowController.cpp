#include "TRQQRCodeWindowController.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "QRCode.h"

TRQQRCodeWindowController::TRQQRCodeWindowController(QWidget *parent) : ProxyWindow(parent)
{
    setWindowTitle(tr2("服务器二维码"));
    imageView = new QLabel(this);
    imageView->setFixedSize(250, 250);
    imageView->setAlignment(Qt::AlignCenter);
    titleTextField = new QLabel(this);
    titleTextField->setTextFormat(Qt::PlainText);
    titleTextField->setAlignment(Qt::AlignCenter);

    auto *copy = new QPushButton(tr2("复制二维码图片"), this);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(imageView, 0, Qt::AlignHCenter);
    layout->addWidget(titleTextField);
    layout->addWidget(copy, 0, Qt::AlignHCenter);
    connect(copy, &QPushButton::clicked, this, &TRQQRCodeWindowController::copyQRCode);
    setStyleSheet(QStringLiteral("TRQQRCodeWindowController { background: white; }"));
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, Qt::white);
    setPalette(p);
}

QImage TRQQRCodeWindowController::createQRImageForString(const QString &text, const QSize &size)
{
    const QList<QByteArray> modules = QRCode::modules(text);
    if (modules.isEmpty())
        return QImage();
    return QRCode::scaledImage(modules, qMin(size.width(), size.height()));
}

void TRQQRCodeWindowController::setQrCode(const QString &text)
{
    qrCode = text;
    setQRCode(text);
}

void TRQQRCodeWindowController::setTitleText(const QString &t)
{
    title = t;
    titleTextField->setText(t);
}

void TRQQRCodeWindowController::setQRCode(const QString &text)
{
    m_image = createQRImageForString(text, QSize(250, 250));
    imageView->setPixmap(m_image.isNull() ? QPixmap() : QPixmap::fromImage(m_image));
    if (m_image.isNull())
        imageView->setText(tr2("无法生成二维码"));
}

void TRQQRCodeWindowController::copyQRCode()
{
    QGuiApplication::clipboard()->clear();
    if (!m_image.isNull())
        QGuiApplication::clipboard()->setImage(m_image);
}
