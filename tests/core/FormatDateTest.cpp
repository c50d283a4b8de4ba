/*
 * Checks that formatDate and formatDateInTimeZone render an instant in the zone that the TZ
 * variable names at that moment. The fixture cases set TZ to Tokyo and build their instants from
 * ISO text through one helper. The last test stands outside the fixture, walks TZ through several
 * zones itself and then puts the earlier value back. TZ belongs to the whole process, so it has to
 * be set before the call whose text depends on it.
 */
#include <gtest/gtest.h>

#include <QDateTime>
#include <QTimeZone>

#include <cstdlib>
#include <ctime>

#include "FormatDate.h"

namespace {

// These cases run east of UTC, in Tokyo.
class FormatDate : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Tokyo is nine hours ahead of UTC and has no daylight saving time, so each expected text
        // is the UTC reading plus nine hours.
        setenv("TZ", "Asia/Tokyo", 1);
        tzset();
    }
};

QDateTime utc(const char *iso)
{
    // ISO text without an offset parses as local time. Setting the zone afterwards keeps the clock
    // reading and changes only what it is relative to: 18:04 stays 18:04, now in UTC. A conversion
    // with toUTC() would shift it to 09:04.
    QDateTime t = QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODate);
    t.setTimeZone(QTimeZone::utc());
    return t;
}

} // namespace

TEST_F(FormatDate, CouponPatternWritesLocalTime)
{
    // 2 January 2020, 03:04 in Tokyo.
    EXPECT_EQ(formatDate(utc("2020-01-01T18:04:00"), QStringLiteral("yyyy.MM.dd HH:mm")), QStringLiteral("2020.01.02 03:04"));
}

TEST_F(FormatDate, ExpiryDayIsTheCalendarDayOfTheCurrentZone)
{
    struct Case { const char *instant; const char *day; };
    // The day turns at 15:00 UTC: 14:59:59 is 23:59:59 in Tokyo, and one second later the next day
    // begins, here also across a year's end.
    const Case cases[] = {
        {"2020-03-10T23:30:00", "2020-03-11"}, // before midnight UTC, next day here
        {"2020-03-10T14:59:59", "2020-03-10"},
        {"2020-03-10T15:00:00", "2020-03-11"},
        {"2019-12-31T15:00:00", "2020-01-01"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(formatDateInTimeZone(utc(c.instant), QStringLiteral("yyyy-MM-dd")), QString::fromLatin1(c.day)) << c.instant;
        EXPECT_EQ(formatDate(utc(c.instant), QStringLiteral("yyyy-MM-dd")), QString::fromLatin1(c.day)) << c.instant;
    }
}

TEST_F(FormatDate, ClockPatterns)
{
    const QDateTime afternoon = utc("2020-01-02T06:04:05"); // 15:04:05 local
    const QDateTime midnight = utc("2020-01-01T15:07:00");  // 00:07 local
    struct Case { QDateTime instant; const char *pattern; const char *text; };
    // Unlike in QDateTime::toString, hh without an AM/PM marker still means the 12-hour clock, so
    // seven past midnight gives 12:07 with hh and 00:07 with HH.
    const Case cases[] = {
        {afternoon, "hh:mm", "03:04"}, // 12-hour clock
        {afternoon, "HH:mm:ss", "15:04:05"},
        {afternoon, "h:mm", "3:04"},
        {midnight, "hh:mm", "12:07"},
        {midnight, "HH:mm", "00:07"},
        {afternoon, "yy/M/d", "20/1/2"},
        {afternoon, "'at' HH", "at 15"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(formatDate(c.instant, QString::fromLatin1(c.pattern)), QString::fromLatin1(c.text)) << c.pattern;
}

TEST_F(FormatDate, InvalidDateGivesEmptyText)
{
    EXPECT_EQ(formatDate(QDateTime(), QStringLiteral("yyyy")), QString());
    EXPECT_EQ(formatDateInTimeZone(QDateTime(), QStringLiteral("yyyy-MM-dd")), QString());
}

TEST(FormatDateZones, FollowsTheZoneOfTheMomentIncludingRuleStrings)
{
    const QByteArray saved = qgetenv("TZ");
    const QDateTime moment = QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC); // 2023-11-14 22:13:20
    struct Case { const char *tz; const char *expected; };
    // POSIX rule strings count offsets westward, so -5:30 lies east of UTC and 22:13 becomes 03:43
    // the next day. In the last row daylight time ends on the first Sunday of November; the 14th
    // is past it, so standard time, five hours behind, gives 17:13.
    const Case cases[] = {
        {"Asia/Tokyo", "2023-11-15 07:13"},
        {"UTC", "2023-11-14 22:13"},
        {"<+0530>-5:30", "2023-11-15 03:43"},
        {"EST5EDT,M3.2.0,M11.1.0", "2023-11-14 17:13"},
    };
    for (const auto &c : cases) {
        qputenv("TZ", c.tz);
        EXPECT_EQ(formatDate(moment, QStringLiteral("yyyy-MM-dd HH:mm")), QString::fromLatin1(c.expected)) << c.tz;
    }
    // A null value means TZ was not set at all, which differs from set but empty, so it is unset
    // again rather than written back as empty text.
    if (saved.isNull())
        qunsetenv("TZ");
    else
        qputenv("TZ", saved);
    ::tzset();
}
