#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <optional>

class LayerView;
class QWidget;
enum class InterfaceLanguage;

// Where a page is built: the 540 x 410 main view, what to grab (null: the
// host) and what to undo after the picture.
struct GalleryStage
{
    LayerView *host = nullptr;
    QWidget *grabTarget = nullptr;
    std::function<void()> cleanup;
};
using GalleryBuilder = std::function<void(GalleryStage &)>;

// The account pages (AccountGalleryPages.cpp).
std::map<QString, GalleryBuilder> accountGalleryPages();

// The pages the gallery can render.
QStringList galleryPageNames();
// The interface language of a language code: "en", "zh-Hant", or "zh" and
// "zh-Hans" for simplified Chinese; nothing for any other code.
std::optional<InterfaceLanguage> galleryLanguage(const QString &code);
// The languages --all renders when none is named: "zh-Hans", "zh-Hant", "en".
QStringList galleryLanguages();
// Renders one page in a language (a code as above) to output; 0 on success.
// inspect, when given, sees the rendered widget before the page is closed.
int renderPage(const QString &name, const QString &language, const QString &output,
               const std::function<void(QWidget *)> &inspect = {});
// Every page in each of languages (codes as above) into dir as
// <name>-<lang>.png; 0 on success.
int renderAllPages(const QString &dir, const QStringList &languages);
