#pragma once

#include <QColor>
#include <QPainterPath>
#include <QPointer>
#include <QWidget>

#include <functional>

#include <QVariantAnimation>

// The arc of the connect ring: a path stroked from its start up to strokeEnd
// (0 .. 1 of its length), in its own colour and line width, with round caps
// and joins. It is a child view the ring adds over itself while the arc shows.
class VPNArcLayer : public QWidget
{
    Q_OBJECT
public:
    explicit VPNArcLayer(QWidget *parent = nullptr);

    QPainterPath path;
    QColor strokeColor = Qt::transparent;
    qreal lineWidth = 2;

    qreal strokeEnd() const { return m_strokeEnd; }
    void setStrokeEnd(qreal end);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    qreal m_strokeEnd = 1;
};

// The ring in the middle of the connect view: a thin pale circle (the track)
// drawn by the view itself and, while the view shows its transitional state, a
// blue arc over it that unwinds from a full circle to nothing. closeConnect()
// starts the unwinding; a second call while it runs interrupts the first
// (which keeps its arc) and starts again from a full circle. When the
// unwinding finishes, the arc is taken off the ring. Main thread.
class VPNAnimationView : public QWidget
{
    Q_OBJECT
public:
    explicit VPNAnimationView(QWidget *parent = nullptr);
    ~VPNAnimationView() override;

    const qreal lineWidth = 2;
    double animationDuration = 1.0; // seconds
    std::function<void()> updateDraw; // run after every drawing of the track

    // The arc's view, made on first use with the ring's bounds at that moment.
    VPNArcLayer *connectlayer();
    // The arc's view if it was made, without making it.
    VPNArcLayer *existingConnectlayer() const { return m_connectlayer; }
    // Takes the arc off the ring (the owner's idle display).
    void removeConnectlayer();
    bool isConnectlayerAttached() const;

    void closeConnect();
    // The unwinding running now, null when none.
    QVariantAnimation *runningAnimation() const { return m_animation; }

    // The track's oval and the arc's centre and radius for a ring of size.
    static QRectF trackRect(const QSizeF &size);
    static QPointF arcCentre(const QSizeF &size);
    static qreal arcRadius(const QSizeF &size);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void animationDidStop(bool finished);

    QPointer<VPNArcLayer> m_connectlayer;
    QPointer<QVariantAnimation> m_animation;
};
