#pragma once

#include <QString>

#include <functional>

// The proxy client's user notifications (title, subtitle, informative text).
// The application shows them through its status item; until it registers a
// presenter they are only logged. Tests install a recorder. Delivered on
// the main thread (a notice from another thread is passed to it).
namespace UserNotice {
using Presenter = std::function<void(const QString &title, const QString &subtitle, const QString &text)>;
void setPresenter(Presenter presenter);
void deliver(const QString &title, const QString &subtitle = QString(), const QString &text = QString());
} // namespace UserNotice
