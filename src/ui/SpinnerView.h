#pragma once

#include <QPixmap>
#include <QPointer>
#include <QWidget>

class QVariantAnimation;

// An image view whose image can turn around its centre without end (the
// HUD's loading spinner).
class SpinnerView : public QWidget
{
    Q_OBJECT
public:
    explicit SpinnerView(QWidget *parent = nullptr);

    void setImage(const QPixmap &image);
    QPixmap image() const { return m_image; }
    // One turn a second, endless; starting again restarts it.
    void startRotation();
    void stopRotation();
    bool isRotating() const;
    qreal angle() const { return m_angle; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QPixmap m_image;
    qreal m_angle = 0;
    QPointer<QVariantAnimation> m_rotation;
};
