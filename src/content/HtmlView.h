#pragma once

#include <QColor>
#include <QTextBrowser>

// An HTML fragment of the service (an answer, a message) shown as rich text
// in a given background: no script runs and nothing is loaded, neither remote
// nor local pictures or style sheets; a link opens in the browser only when
// it is an http or https address with a host. Main thread.
class HtmlView : public QTextBrowser
{
    Q_OBJECT
public:
    explicit HtmlView(const QColor &background, QWidget *parent = nullptr);

    // Replaces what is shown with the fragment inside a body of the background colour.
    void setFragment(const QString &html);
    QString fragment() const { return m_fragment; }

    QVariant loadResource(int type, const QUrl &name) override;

private:
    QColor m_background;
    QString m_fragment;
};
