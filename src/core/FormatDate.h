#pragma once

#include <QDateTime>
#include <QString>

// Dates as display text. Patterns use the Unicode date field symbols
// ("yyyy.MM.dd HH:mm": "HH" is the 24-hour clock, "hh" the 12-hour one),
// written in the user's locale through the client's one date adapter.

// The date in the system's time zone (a formatter's default); the empty text
// for an invalid date.
QString formatDate(const QDateTime &date, const QString &format);

// The same with the current time zone set explicitly. On this platform the
// formatter's default zone is the current zone, so both give the same text.
QString formatDateInTimeZone(const QDateTime &date, const QString &format);
