#include "Localized.h"

#include <QCoreApplication>

QString Localized::string(const char *key, const char *table)
{
    return QCoreApplication::translate(table, key);
}
