#pragma once

#include <QString>

// The product brands of the build.
enum class Brand { zekora, mirvale, pellan };

// The name the about page shows for a brand.
inline QString brandDisplayName(Brand brand)
{
    switch (brand) {
    case Brand::zekora: return QStringLiteral("Zekora");
    case Brand::mirvale: return QStringLiteral("Mirvale");
    case Brand::pellan: return QStringLiteral("Pellan");
    }
    return QString();
}
