#include "HtmlView.h"

#include <QPointer>
#include <QTextBlock>
#include <QTextDocument>
#include <QTimer>

#include <cmath>
#include <utility>

#include "AppFont.h"
#include "ContentSupport.h"
#include "ImageCache.h"
#include "ServiceHtml.h"
#include "UrlOpener.h"

namespace {

// The width of the main window, for a view that has none yet.
constexpr int kUnsizedWidth = 540;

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
    // comes back at once, and the size it is shown at is read from the
    // laid out text.
    QMetaObject::invokeMethod(
        this,
        [self, name, address, generation] {
            if (!self || self->m_generation != generation)
                return;
            ImageCache::shared().load(address.toString(), self->pictureFit(name), self,
                                      [self, name, generation](const QImage &picture) {
                                          if (self && self->m_generation == generation && !picture.isNull())
                                              self->showPicture(name, picture);
                                      });
        },
        Qt::QueuedConnection);
}

PictureFit HtmlView::pictureFit(const QUrl &name) const
{
    // As wide as the text, at most; a view not laid out yet takes the
    // width of the window it will be shown in.
    int width = viewport()->width() - 2 * int(document()->documentMargin());
    if (!testAttribute(Qt::WA_Resized) || width <= 0)
        width = kUnsizedWidth;
    PictureFit fit{QSize(width, kMaxPictureHeight), Qt::KeepAspectRatio, viewport()->devicePixelRatioF()};
    // The first <img> of that picture says how large it is shown: both
    // sides given, it is stretched to them; one given, the other follows.
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat format = it.fragment().charFormat();
            if (!format.isImageFormat())
                continue;
            const QTextImageFormat image = format.toImageFormat();
            const QString source = image.name();
            if (QUrl::fromEncoded(source.toUtf8()) != name && QUrl(source) != name)
                continue;
            const bool hasWidth = image.hasProperty(QTextFormat::ImageWidth) && image.width() >= 1;
            const bool hasHeight = image.hasProperty(QTextFormat::ImageHeight) && image.height() >= 1;
            if (hasWidth)
                fit.box.setWidth(int(std::ceil(qMin<qreal>(fit.box.width(), image.width()))));
            if (hasHeight)
                fit.box.setHeight(int(std::ceil(qMin<qreal>(fit.box.height(), image.height()))));
            if (hasWidth && hasHeight)
                fit.mode = Qt::IgnoreAspectRatio;
            return fit;
        }
    }
    return fit;
}

void HtmlView::showPicture(const QUrl &name, const QImage &picture)
{
    // Pictures that arrive together are laid out together, once.
    if (m_arrived.isEmpty())
        QTimer::singleShot(0, this, &HtmlView::applyPictures);
    m_arrived.append({m_generation, name, picture});
}

void HtmlView::applyPictures()
{
    const QList<Arrived> arrived = std::exchange(m_arrived, {});
    bool changed = false;
    for (const Arrived &a : arrived) {
        if (a.generation != m_generation)
            continue;
        // A resource added to the document wins over the stand-in it keeps.
        document()->addResource(QTextDocument::ImageResource, a.name, a.picture);
        changed = true;
    }
    if (changed)
        document()->markContentsDirty(0, document()->characterCount());
}
