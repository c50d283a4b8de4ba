#pragma once

#include <QColor>
#include <QHash>
#include <QImage>
#include <QList>
#include <QSet>
#include <QTextBrowser>
#include <QUrl>

#include "PictureDecoder.h"

class QTextDocument;

// An HTML fragment of the service (an answer, a message) shown with its
// styling (bold, colours, links) in a given background (transparent: none).
// No script runs and no local file is ever read: style sheets and pictures
// of local files (a FIFO or /dev/zero included) stand in as empty. Pictures
// at http or https addresses are fetched in the background through the
// image cache (with its size limits) and shown when they arrive, scaled down
// to the view's width; until then, and when one fails, an empty stand-in
// takes their place. The fragment is read by an HTML parser and written
// back within the view's means before the text is laid out (ServiceHtml):
// the view never reads the service's own spelling. A click on a link opens it
// in the browser only when it is an http or https address with a host, and
// only in a view made to open links. Main thread.
class HtmlView : public QTextBrowser
{
    Q_OBJECT
public:
    explicit HtmlView(const QColor &background, QWidget *parent = nullptr, bool opensLinks = true);

    // Replaces what is shown with the fragment inside a body of the background colour.
    void setFragment(const QString &html);
    QString fragment() const { return m_fragment; }

    QVariant loadResource(int type, const QUrl &name) override;

    // At most this many remote pictures are fetched for one fragment; the
    // others stay empty.
    static constexpr int kMaxPictures = 32;
    // A remote picture is decoded at the size it is shown: the <img>'s width
    // and height when it gives them, never wider than the view nor taller
    // than this. Pictures that arrive together are laid out once.
    static constexpr int kMaxPictureHeight = 1024;
    // The remote pictures asked for by the fragment shown (tests).
    int picturesAsked() const { return int(m_asked.size()); }

    // From now on the document reads nothing the HTML names by itself: every
    // picture or style sheet it asks for outside of the view is an empty
    // stand-in.
    static void blockResources(QTextDocument *document);

private:
    void fetchPicture(const QUrl &name, const QUrl &address);
    // The size the picture called name is shown at.
    PictureFit pictureFit(const QUrl &name) const;
    void showPicture(const QUrl &name, const QImage &picture);
    void applyPictures();
    QColor m_background;
    QString m_fragment;
    // Each fragment shown counts one up: a picture of an earlier one is dropped.
    quint64 m_generation = 0;
    QSet<QUrl> m_asked;
    // Pictures arrived since the last layout, shown together.
    struct Arrived
    {
        quint64 generation;
        QUrl name;
        QImage picture;
    };
    QList<Arrived> m_arrived;
};
