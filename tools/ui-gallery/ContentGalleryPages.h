#pragma once

#include <QString>

#include <functional>
#include <vector>

class QWidget;

// The content pages in the gallery: each builds its page over host, with the
// demo data of the development service where a page asks the service.
struct ContentGalleryPage
{
    QString name;
    std::function<void(QWidget *host)> build;
};
std::vector<ContentGalleryPage> contentGalleryPages();
