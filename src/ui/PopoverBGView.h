#pragma once

#include <QColor>
#include <QPointer>
#include <QWidget>

// The root view of a popover's content that also colours part of the
// popover's background outside the content: once it has a parent (the
// popover's frame), it keeps a 32-pixel strip in its own colour next to
// itself, on the side given by preferredEdge (the edge at which the popover is
// anchored, AppKit numbering):
//
//   0 min X: right of the view, as high as the view
//   1 min Y: below the view, as wide as the view
//   2 max X: left of the view, as high as the view
//   3 max Y: above the view, as wide as the view (the default)
//
// The strip follows the view's geometry. One strip per view: moving into a
// window again reuses it. Main thread.
class PopoverBGView : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kStripSide = 32;

    explicit PopoverBGView(QWidget *parent = nullptr);
    ~PopoverBGView() override;

    int preferredEdge = 3;
    // Sets preferredEdge and moves the strip there (the popover calls this
    // with the edge it is shown on).
    void setPreferredEdge(int edge);
    QColor color = QColor(Qt::white);

    // The strip, null while the view has no parent.
    QWidget *strip() const { return m_strip; }
    // Where the strip goes for a view at viewGeometry (parent coordinates).
    static QRect stripGeometry(const QRect &viewGeometry, int preferredEdge);

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void attachStrip();
    void placeStrip();

    QPointer<QWidget> m_strip;
};
