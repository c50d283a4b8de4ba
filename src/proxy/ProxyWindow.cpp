/*
 * Gives dialogs translated buttons, a sideways shake and a notice before they close. done() and
 * closeEvent() share m_closing, because Qt's own closeEvent() can reject the dialog and so run
 * done() inside it; whichever comes first emits windowWillClose and the inner one stays quiet.
 */
#include "ProxyWindow.h"

#include <QCloseEvent>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QVariantAnimation>

#include "ProxyTexts.h"

ProxyWindow::ProxyWindow(QWidget *parent) : QDialog(parent)
{
    setAttribute(Qt::WA_DeleteOnClose, false);
    setModal(false);
}

QString ProxyWindow::tr2(const char *source) { return ProxyTexts::text(source); }

void ProxyWindow::playRejectShake()
{
    ++m_shakes;
    const QPoint origin = pos();
    const int d = qMax(1, int(0.05 * width()));
    auto *animation = new QVariantAnimation(this);
    animation->setDuration(500);
    animation->setStartValue(0.0);
    animation->setEndValue(1.0);
    connect(animation, &QVariantAnimation::valueChanged, this, [this, origin, d](const QVariant &value) {
        // Eight swings left and right, back where it started.
        const double t = value.toDouble() * 8.0;
        const double phase = t - int(t);
        // One swing goes from 0 to -d in its first quarter, up to +d by its third and back to 0.
        // With a width of 400, d is 20: phase 0.125 gives -10, 0.5 gives 0 and 0.875 gives 10.
        const int dx = phase < 0.25 ? int(-4 * phase * d) : phase < 0.75 ? int((-1 + 4 * (phase - 0.25)) * d) : int((1 - 4 * (phase - 0.75)) * d);
        move(origin.x() + dx, origin.y());
    });
    connect(animation, &QVariantAnimation::finished, this, [this, origin] { move(origin); });
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

QDialogButtonBox *ProxyWindow::okCancelButtons()
{
    auto *buttons = new QDialogButtonBox(this);
    buttons->addButton(tr2("确定"), QDialogButtonBox::AcceptRole);
    buttons->addButton(tr2("取消"), QDialogButtonBox::RejectRole);
    return buttons;
}

void ProxyWindow::done(int result)
{
    if (!m_closing) {
        m_closing = true;
        emit windowWillClose();
    }
    QDialog::done(result);
    m_closing = false;
}

void ProxyWindow::closeEvent(QCloseEvent *event)
{
    if (!m_closing) {
        m_closing = true;
        emit windowWillClose();
    }
    QDialog::closeEvent(event);
    m_closing = false;
}
