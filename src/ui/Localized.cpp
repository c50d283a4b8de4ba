#include "Localized.h"

#include "LocalizableTable.h"

#include <QCoreApplication>

QString Localized::string(const char *key, const char *table)
{
    if (qstrcmp(table, LocalizableTable::kContext) == 0)
        LocalizableTable::shared(); // installed on first use
    return QCoreApplication::translate(table, key);
}
