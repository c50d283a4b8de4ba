#include "HtmlView.h"

#include "AppFont.h"
#include "ContentSupport.h"
#include "UrlOpener.h"

HtmlView::HtmlView(const QColor &background, QWidget *parent) : QTextBrowser(parent), m_background(background)
{
    setOpenLinks(false);
    setOpenExternalLinks(false);
    setFrameShape(QFrame::NoFrame);
    setFont(AppFont::system(12));
    setStyleSheet(QStringLiteral("QTextBrowser { background: %1; color: #333333; }").arg(background.name()));
    connect(this, &QTextBrowser::anchorClicked, this, [](const QUrl &url) {
        const QUrl address = content::webAddress(url.toString());
        if (!address.isEmpty())
            UrlOpener::open(address);
    });
    setFragment(QString());
}

void HtmlView::setFragment(const QString &html)
{
    m_fragment = html;
    setHtml(QStringLiteral("<body style=\"background-color:%1\">").arg(m_background.name().toUpper()) + html +
            QStringLiteral("</body>"));
}

QVariant HtmlView::loadResource(int, const QUrl &)
{
    return QVariant();
}
