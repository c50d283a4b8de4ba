#pragma once

#include <QColor>
#include <QPointer>
#include <QWidget>

// A popover: a Qt::Popup window that draws its own frame (a rounded panel in
// the frame colour with an arrow pointing at its anchor) around one content
// view, and closes on a click outside it. The preferred edge is AppKit's edge
// of the anchor rectangle: 3 (max Y) above the anchor, 1 (min Y) below it,
// 0 (min X) to its left, 2 (max X) to its right. Main thread.
class Popover : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kMargin = 13;     // frame around the content
    static constexpr int kArrowLength = 10; // arrow beyond the frame

    explicit Popover(QWidget *parent = nullptr);
    ~Popover() override;

    QColor frameColor = QColor(0xEC, 0xEC, 0xEC);

    // The content (reparented into the frame at its current size).
    void setContentView(QWidget *content);
    QWidget *contentView() const { return m_content; }

    // Shows the popover next to anchor (global coordinates) on preferredEdge.
    void show(const QRect &anchor, int preferredEdge);
    int preferredEdge() const { return m_edge; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QMargins frameMargins() const;

    QPointer<QWidget> m_content;
    int m_edge = 3;
};
