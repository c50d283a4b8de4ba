/*
 * Both functions hand their arguments unchanged to the same DateFormatAdapter::format() call.
 */
#include "FormatDate.h"

#include "base/DateFormatAdapter.h"

QString formatDate(const QDateTime &date, const QString &format)
{
    return DateFormatAdapter::format(date, format);
}

QString formatDateInTimeZone(const QDateTime &date, const QString &format)
{
    return DateFormatAdapter::format(date, format);
}
