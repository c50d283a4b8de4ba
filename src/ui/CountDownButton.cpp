#include "CountDownButton.h"

#include "base/StringHelper.h"

#include <QHideEvent>
#include <limits>
#include <QShowEvent>

CountDownButton::CountDownButton(QWidget *parent) : FlatButton(parent)
{
    m_startMs = TimeSource::current().monotonicMs();
}

CountDownButton::~CountDownButton() = default;

void CountDownButton::startTicks()
{
    // Replacing the wrapper stops the previous timer.
    m_timer = std::make_unique<AutoCancellingTimer>(1000, true, [this]() { updateCountDown(); }, this);
}

void CountDownButton::startCountDown(int seconds)
{
    setEnabled(false);
    m_totalSecond = seconds;
    m_second = seconds;
    m_counting = true;
    startTicks();
    m_startMs = TimeSource::current().monotonicMs();
    updateCountDown();
}

void CountDownButton::updateCountDown()
{
    const double elapsed = double(TimeSource::current().monotonicMs() - m_startMs) / 1000.0;
    const qint64 whole = StringHelper::integerValue(StringHelper::formatDouble("%f", elapsed + 0.5));
    m_second = int(qBound<qint64>(qint64(std::numeric_limits<int>::min()), qint64(m_totalSecond) - whole,
                                  qint64(std::numeric_limits<int>::max())));
    if (m_second < 1) {
        finishCountDown();
        return;
    }
    const QString title = didChangeBlock ? didChangeBlock(this, m_second)
                                         : QString::asprintf("%02d", m_second) + QStringLiteral(" s");
    setText(title);
}

void CountDownButton::finishCountDown()
{
    if (!m_timer || !m_timer->isValid())
        return;
    m_timer->invalidate();
    m_counting = false;
    m_second = m_totalSecond;
    setText(didFinishedBlock ? didFinishedBlock(this, m_totalSecond) : QStringLiteral("Retry"));
    setEnabled(true);
}

void CountDownButton::hideEvent(QHideEvent *event)
{
    FlatButton::hideEvent(event);
    // Off the screen: no ticks. The countdown itself goes on by the clock.
    if (m_timer)
        m_timer->invalidate();
}

void CountDownButton::showEvent(QShowEvent *event)
{
    FlatButton::showEvent(event);
    if (m_counting && !isTicking()) {
        startTicks();
        updateCountDown();
    }
}
