/*
 * Paints and encodes one-colour square pictures, looks for a colour in a drawn widget, and watches
 * a FIFO for readers. The watch starts in the constructor on a thread of its own, which tries the
 * writing end over and over and counts the tries that succeed. stop() raises the flag that ends
 * the loop and joins the thread before it reads the count, so the number returned is final.
 */
#include "ContentFixture.h"

#include <QBuffer>
#include <QImage>
#include <QWidget>

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace contenttest {

QByteArray pngBytes(int side)
{
    QImage image(side, side, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

QByteArray pictureBytes(const QColor &colour, int side, const char *format)
{
    QImage image(side, side, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

bool shows(QWidget *widget, const QColor &colour)
{
    const QImage image = widget->grab().toImage();
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (std::abs(c.red() - colour.red()) < 60 && std::abs(c.green() - colour.green()) < 60 &&
                std::abs(c.blue() - colour.blue()) < 60)
                return true;
        }
    return false;
}

WatchedFifo::WatchedFifo(const QString &path) : m_path(QFile::encodeName(path))
{
    m_made = ::mkfifo(m_path.constData(), 0600) == 0;
    m_watch = std::thread([this] {
        while (!m_done) {
            // With no reader, a non-blocking open for writing fails at once instead of waiting, so
            // the loop comes round to m_done again.
            const int fd = ::open(m_path.constData(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) {
                ++m_opened;
                ::close(fd);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
}

int WatchedFifo::stop()
{
    m_done = true;
    // The destructor calls stop() too; after an explicit stop() the thread is no longer joinable,
    // and a second join would throw.
    if (m_watch.joinable())
        m_watch.join();
    return m_opened;
}

} // namespace contenttest
