#pragma once

#include <QString>

#include "VQMappable.h"

// The device record sent (as base64 of its JSON) by the feedback forms.
struct UAModel
{
    QString brand = QStringLiteral("Apple");
    QString model;
    qint64 APILevel = 0;
    QString networkType;
    QString channel = QStringLiteral("App Store");
    QString country = QStringLiteral("CN");
    QString manufacturer = QStringLiteral("Apple");
    QString versionCode;
    QString systemName;
    QString systemVersion;
    bool isEmulator = false;
    bool isTablet = false;

    void mapping(VQMap &map)
    {
        map("brand", brand)("model", model)("APILevel", APILevel)("networkType", networkType)("channel", channel)(
            "country", country)("manufacturer", manufacturer)("versionCode", versionCode)("systemName", systemName)(
            "systemVersion", systemVersion)("isEmulator", isEmulator)("isTablet", isTablet);
    }
};
