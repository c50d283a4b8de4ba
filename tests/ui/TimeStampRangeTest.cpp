#include <gtest/gtest.h>

#include "base/StringHelper.h"
#include "TextUtil.h"

// Timestamps come from the service as text. Texts that read as infinity or as
// numbers beyond any date give no date (and are never converted to an integer
// out of its range); real ones still do.
TEST(TimeStampRange, OutOfRangeTextsGiveNoDate)
{
    struct Case { const char *text; bool date; qint64 msecs; };
    const Case cases[] = {
        {"1709597350", true, 1709597350000},
        {"1709597350123", true, 1709597350123},
        {"9e99999999", false, 0},    // ten characters, reads as infinity
        {"9999999e99", false, 0},    // ten characters, finite but beyond any date
        {"1e30000000000", false, 0}, // thirteen characters, infinity
        {"9999999e9999", false, 0},  // not ten or thirteen characters
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        const auto date = TextUtil::timeStampToDate(QString::fromLatin1(c.text));
        EXPECT_EQ(date.has_value(), c.date);
        if (date && c.date) {
            EXPECT_EQ(date->toMSecsSinceEpoch(), c.msecs);
        }
        EXPECT_EQ(TextUtil::timeStampToString(QString::fromLatin1(c.text), QStringLiteral("yyyy")).isEmpty(), !c.date);
    }
    // The plain helper clamps to the range of a date instead.
    for (const char *text : {"1e400", "-1e400", "1e300", "-1e300"})
        EXPECT_FALSE(StringHelper::timeStampString(QString::fromLatin1(text), QStringLiteral("yyyy")).isEmpty()) << text;
}
