#pragma once

#include <QList>
#include <QString>
#include <functional>

class QWidget;

// The purchase pages of the gallery, each shown with sample data over the
// 540 x 410 host; cleanup (may be empty) runs after the picture is taken.
struct PurchaseGalleryPage
{
    QString name;
    std::function<std::function<void()>(QWidget *host)> build;
};
QList<PurchaseGalleryPage> purchaseGalleryPages();
