#pragma once

#include "base/TimeSource.h"

#include <QList>
#include <QPixmap>
#include <QPointer>
#include <QWidget>
#include <atomic>
#include <optional>

class FlatButton;
class QAbstractAnimation;
class QGraphicsOpacityEffect;
class QParallelAnimationGroup;
class SpinnerView;

// The transient overlay for progress and short results: a dark box in the
// middle of a container (or of the main window), either a 96 x 96 square with
// a spinner and a caption (load) or a 40-high bar with one line of text and an
// optional icon (text, success, fail). An optional transparent mask under it
// swallows clicks on the container; without the mask clicks pass through the
// box as well.
//
// A container holds one HUD: showing a HUD into a container that already has
// one shows that one instead and returns it; the HUD you called show on is then
// deleted soon after. Keep the pointer show() returns. A HUD that ended stays
// in its container (hidden) and is shown again by the next show there.
//
// show() and dismiss() may be called from any thread: the work is queued to
// the main thread, and a HUD shown that way is never deleted under its caller
// (when another HUD is shown in its place, its dismiss() dismisses that one).
// Create HUDs on the main thread, or use post() elsewhere.
class HUD : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(qreal scaleY READ scaleY WRITE setScaleY)
public:
    struct UIStyle
    {
        enum class Kind { success, fail, load, text };
        Kind kind = Kind::load;
        QPixmap icon; // success and fail: shown before the text (a default when null)

        static UIStyle success(const QPixmap &icon = QPixmap()) { return {Kind::success, icon}; }
        static UIStyle fail(const QPixmap &icon = QPixmap()) { return {Kind::fail, icon}; }
        static UIStyle load() { return {Kind::load, QPixmap()}; }
        static UIStyle text() { return {Kind::text, QPixmap()}; }
    };

    static constexpr qreal kLoadSide = 96.0;      // side of the loading box
    static constexpr qreal kTextMinWidth = 144.0; // minimum width of a text bar
    static constexpr qreal kIconSide = 28.0;      // side of the spinner
    static constexpr qint64 kSafetyDismissMs = 30'000;

    explicit HUD(const QString &message);
    ~HUD() override;

    QString message() const { return m_message; }
    void setMessage(const QString &message); // re-applies the current style
    const UIStyle &style() const { return m_style; }
    void setStyle(const UIStyle &style);
    bool isNeedMask() const { return m_isNeedMask; }
    void setIsNeedMask(bool needMask); // hides or shows the mask
    bool isShowing() const { return m_isShowing.load(); }

    // Shows the HUD (or the container's HUD) with the message (none: keep the
    // shown HUD's), style and mask, and dismisses it after duration seconds
    // (0 or less: only the caller or the 30-second safety dismisses it).
    // No container: the main window's content view. Returns the HUD shown.
    HUD *show(const std::optional<QString> &message, QWidget *container, const UIStyle &style, bool isNeedMask,
              double duration);
    // Creates and shows a HUD on the main thread; callable from any thread.
    static void post(const QString &message, const UIStyle &style, bool isNeedMask, double duration,
                     QWidget *container = nullptr);

public Q_SLOTS:
    // Takes the HUD away: a loading HUD at once, the others after a 0.25 s
    // fade. Does nothing unless it is showing.
    void dismiss();
    // Removes the HUD and its mask at once.
    void end();

public:
    FlatButton *lab() const { return m_lab; }
    SpinnerView *iconIV() const { return m_iconIV; }
    FlatButton *maskView(); // created on first use
    // The animation running on the box (show or dismissal), if any.
    QAbstractAnimation *layerAnimation() const;
    QSizeF boxSize() const { return m_boxSize; }
    qreal scaleY() const { return m_scaleY; }
    void setScaleY(qreal scale);
    qreal opacity() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void setupUI();
    void updateStyle(const UIStyle &style);
    void layoutText(const QPixmap &icon);
    void layoutChildren();
    void setBoxSize(const QSizeF &size);
    void startLoadingAnimation();
    void showAnimation();
    QParallelAnimationGroup *dismissAnimation();
    void stopBoxAnimation();
    HUD *showOnMainThread(const std::optional<QString> &message, QWidget *container, const UIStyle &style,
                          bool isNeedMask, double duration, bool heldByOtherThread);
    void present(const std::optional<QString> &message, const UIStyle &style, bool isNeedMask, double duration);
    void cancelTimers();

    QString m_message;
    UIStyle m_style;
    bool m_isNeedMask = true;
    std::atomic<bool> m_isShowing{false};
    FlatButton *m_lab = nullptr;
    SpinnerView *m_iconIV = nullptr;
    QPointer<FlatButton> m_maskView;
    QPointer<HUD> m_shownInstead;   // the HUD shown in this one's place
    bool m_heldByOtherThread = false; // a caller on another thread holds this HUD
    QGraphicsOpacityEffect *m_opacity = nullptr;
    QPointer<QAbstractAnimation> m_boxAnimation;
    QSizeF m_boxSize{kLoadSide, kLoadSide};
    qreal m_scaleY = 1.0;
    TimeSource::TaskId m_timedDismiss = 0;
    TimeSource::TaskId m_pendingEnd = 0;
    QList<TimeSource::TaskId> m_safetyDismissals;
};
