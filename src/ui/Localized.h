#pragma once

#include <QString>

// Texts of the application's string tables by key. A key without a
// translation is shown as the key itself.
class Localized
{
public:
    static QString string(const char *key, const char *table = "Localizable");
};
