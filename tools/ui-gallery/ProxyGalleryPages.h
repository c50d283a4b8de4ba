#pragma once

#include <QString>
#include <QStringList>

#include <functional>

class QWidget;

// The proxy client's windows for the gallery ("proxy-servers", ...).
QStringList proxyGalleryPageNames();
// Renders one proxy window in a language (a code of galleryLanguage; the
// windows have no traditional Chinese texts and show their Chinese ones for
// "zh-Hant"); -1 when the name is
// not a proxy window, else 0 on success. inspect, when given, sees the
// window before it is closed.
int renderProxyPage(const QString &name, const QString &language, const QString &output,
                    const std::function<void(QWidget *)> &inspect = {});
