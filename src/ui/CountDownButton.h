#pragma once

#include "AutoCancellingTimer.h"
#include "FlatButton.h"

#include <functional>
#include <memory>

// A button that is disabled for a number of seconds after use and shows the
// seconds left as its title ("60 s", "09 s"), then is enabled again with the
// title "Retry" (or the page's own texts). The seconds left are computed from
// a monotonic clock, so late ticks, a busy main thread or a change of the wall
// clock never stretch or stall the countdown. While the button is hidden
// (its page closed) it does not tick; shown again it catches up, and at the end
// it is always enabled again.
class CountDownButton : public FlatButton
{
    Q_OBJECT
public:
    explicit CountDownButton(QWidget *parent = nullptr);
    ~CountDownButton() override;

    // When set: the title during the countdown, for (button, seconds left).
    std::function<QString(CountDownButton *, int)> didChangeBlock;
    // When set: the title at the end, for (button, total seconds).
    std::function<QString(CountDownButton *, int)> didFinishedBlock;

    void startCountDown(int seconds);
    // Recomputes the seconds left and the title; runs on every tick.
    virtual void updateCountDown();
    // Ends the countdown: enabled again with the final title.
    virtual void finishCountDown();

    int second() const { return m_second; }
    int totalSecond() const { return m_totalSecond; }
    bool isCounting() const { return m_counting; }
    bool isTicking() const { return m_timer && m_timer->isValid(); }

protected:
    void hideEvent(QHideEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void startTicks();

    int m_second = 0;
    int m_totalSecond = 0;
    std::unique_ptr<AutoCancellingTimer> m_timer;
    qint64 m_startMs = 0;
    bool m_counting = false;
};
