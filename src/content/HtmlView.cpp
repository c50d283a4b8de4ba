#include "HtmlView.h"

#include <QPixmap>
#include <QPointer>
#include <QTextDocument>

#include "AppFont.h"
#include "ContentSupport.h"
#include "ImageCache.h"
#include "ServiceHtml.h"
#include "UrlOpener.h"

namespace {

// What a resource is until (or unless) its picture arrives: a transparent
// pixel. Being a picture that is not null, it also keeps the text layout
// from trying the picture's name as a file path of its own.
QVariant standIn()
{
    static const QImage pixel = [] {
        QImage image(1, 1, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        return image;
    }();
    return QVariant(pixel);
}

} // namespace

HtmlView::HtmlView(const QColor &background, QWidget *parent, bool opensLinks)
    : QTextBrowser(parent), m_background(background)
{
    blockResources(document());
    setOpenLinks(false);
    setOpenExternalLinks(false);
    setFrameShape(QFrame::NoFrame);
    setFont(AppFont::system(12));
    const QString fill = background.alpha() == 0 ? QStringLiteral("transparent") : background.name();
    setStyleSheet(QStringLiteral("QTextBrowser { background: %1; color: #333333; }").arg(fill));
    if (opensLinks) {
        connect(this, &QTextBrowser::anchorClicked, this, [](const QUrl &url) {
            const QUrl address = content::webAddress(url.toString());
            if (!address.isEmpty())
                UrlOpener::open(address);
        });
    }
    setFragment(QString());
}

void HtmlView::blockResources(QTextDocument *document)
{
    document->setResourceProvider([](const QUrl &) { return standIn(); });
}

void HtmlView::setFragment(const QString &html)
{
    m_fragment = html;
    ++m_generation;
    m_asked.clear();
    const QString body = m_background.alpha() == 0
                             ? QStringLiteral("<body>")
                             : QStringLiteral("<body style=\"background-color:%1\">").arg(m_background.name().toUpper());
    setHtml(body + content::ServiceHtml::write(html) + QStringLiteral("</body>"));
}

QVariant HtmlView::loadResource(int type, const QUrl &name)
{
    // Only a picture at a web address is fetched; a style sheet, a local
    // file or anything else stays empty.
    if (type == QTextDocument::ImageResource) {
        const QUrl address = content::webAddress(name.toString());
        if (!address.isEmpty())
            fetchPicture(name, address);
    }
    return standIn();
}

void HtmlView::fetchPicture(const QUrl &name, const QUrl &address)
{
    if (m_asked.contains(name) || m_asked.size() >= kMaxPictures)
        return;
    m_asked.insert(name);
    const quint64 generation = m_generation;
    QPointer<HtmlView> self(this);
    // Later, never inside the layout that asked: a picture held in memory
    // comes back at once, and showing it lays the text out again.
    QMetaObject::invokeMethod(
        this,
        [self, name, address, generation] {
            if (!self || self->m_generation != generation)
                return;
            ImageCache::shared().load(address.toString(), self, [self, name, generation](const QPixmap &picture) {
                if (self && self->m_generation == generation && !picture.isNull())
                    self->showPicture(name, picture.toImage());
            });
        },
        Qt::QueuedConnection);
}

void HtmlView::showPicture(const QUrl &name, const QImage &picture)
{
    // Wider than the view: scaled down to its width (an HTML that gives the
    // picture's size keeps that).
    const int width = viewport()->width() - 2 * int(document()->documentMargin());
    QImage shown = picture;
    if (width > 0 && picture.width() > width)
        shown = picture.scaledToWidth(width, Qt::SmoothTransformation);
    // A resource added to the document wins over the stand-in it keeps.
    document()->addResource(QTextDocument::ImageResource, name, shown);
    document()->markContentsDirty(0, document()->characterCount());
}
