#pragma once

#include <QDateTime>
#include <QString>
#include <optional>

// Reads and writes dates with the date patterns the pages are written with
// ("yyyy-MM-dd HH:mm:ss", "hh:mm a", "MM月dd日"...). These are ICU patterns, not
// Qt's: "hh" is the 12-hour clock, "a" the AM/PM marker, "SSS" milliseconds,
// "EEE" the weekday. Every date pattern of the client goes through this one
// adapter, in the current locale and the current time zone (TZ).
class DateFormatAdapter
{
public:
    // The moment the whole text denotes in the pattern; nothing when the text
    // does not match it completely.
    static std::optional<QDateTime> parse(const QString &text, const QString &pattern);
    // The moment written in the pattern.
    static QString format(const QDateTime &moment, const QString &pattern);
};
