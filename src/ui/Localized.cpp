#include "Localized.h"

#include "LocalizableTable.h"

#include <QCoreApplication>

QString Localized::string(const char *key, const char *table)
{
    if (qstrcmp(table, LocalizableTable::kContext) == 0)
        LocalizableTable::shared(); // installed on first use
    return QCoreApplication::translate(table, key);
}

QString Localized::text(const char *source)
{
    return QCoreApplication::translate(kContext, source);
}

QString Localized::text(const QString &source)
{
    const QByteArray utf8 = source.toUtf8();
    return QCoreApplication::translate(kContext, utf8.constData());
}
