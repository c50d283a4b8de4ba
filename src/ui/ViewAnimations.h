#pragma once

#include <QString>

class QAbstractAnimation;
class QWidget;

// Animations any widget can run: a short horizontal shake for wrong input,
// and an endless spin (with pause and resume) for a refresh button while a
// refresh runs. Each runs under a key made of the widget's description and
// the kind ("<Class>(0x...)_shake", "..._rotationZ"), so a widget has at most
// one of each; starting either first removes every animation of the widget.
// The shake moves the widget by offsets and ends where it started; the spin
// turns the widget's picture about its centre. Main thread.
namespace ViewAnimations {

enum class Kind { shake, rotation };

// 0.25 s through the offsets -15, 15, -10, 10, -8, 8, -6, 6, -4, 4 (pixels).
void shake(QWidget *view);
// One full turn every durationSeconds, clockwise when increasing, for ever.
void startRotation(QWidget *view, bool increasing, double durationSeconds);
bool isAnimating(const QWidget *view, Kind kind);
// Freezes the widget's animations where they are.
void pauseAnimation(QWidget *view);
// Continues frozen animations from where they stopped.
void resumeAnimation(QWidget *view);
// The spin's current angle in degrees (0 when none runs).
double rotationAngle(const QWidget *view);
// The key of a kind for a widget.
QString animationKey(const QWidget *view, Kind kind);
// The running (or paused) animation of a kind, null when none.
QAbstractAnimation *animation(const QWidget *view, Kind kind);

} // namespace ViewAnimations
