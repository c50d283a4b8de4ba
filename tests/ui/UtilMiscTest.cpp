/*
 * Covers small helpers that have no test file of their own here: date patterns, reduction of HTML
 * to text, styled strings, identifiers and a clock moved by hand. Each test stands alone. The date
 * tests read and write local time and expect UTC+8. The clock test replaces the current time
 * source for as long as its local object lives.
 */
#include <gtest/gtest.h>

#include "QtPrint.h"

#include "AttributedString.h"
#include "base/DateFormatAdapter.h"
#include "HtmlText.h"
#include "base/ManualTimeSource.h"
#include "base/Uuid.h"

#include <QRegularExpression>

// The patterns differ from Qt's own: "hh" is a 12-hour value even without a day-period marker, so
// 20:09 gives "08:09", and "EEE" is the short weekday. Quoted text is copied literally.
TEST(DateFormatAdapter, HourPatternsFollowTheIcuMeaning)
{
    const QDateTime evening = QDateTime::fromSecsSinceEpoch(1709640550); // 2024-03-05 20:09:10 +08:00
    struct Case
    {
        const char *pattern;
        const char *text;
    };
    const Case cases[] = {
        {"yyyy-MM-dd HH:mm:ss", "2024-03-05 20:09:10"},
        {"hh:mm", "08:09"}, // 12-hour clock
        {"h:mm a", "8:09 PM"},
        {"yyyy年MM月dd日", "2024年03月05日"},
        {"yyyy.M.d", "2024.3.5"},
        {"EEE", "Tue"},
        {"'at' HH", "at 20"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(DateFormatAdapter::format(evening, QString::fromUtf8(c.pattern)), QString::fromUtf8(c.text))
            << c.pattern;
}

TEST(DateFormatAdapter, ParsingNeedsTheWholeText)
{
    const QString pattern = QStringLiteral("yyyy-MM-dd HH:mm:ss");
    ASSERT_TRUE(DateFormatAdapter::parse(QStringLiteral("2024-03-05 20:09:10"), pattern));
    EXPECT_EQ(DateFormatAdapter::parse(QStringLiteral("2024-03-05 20:09:10"), pattern)->toSecsSinceEpoch(), 1709640550);
    EXPECT_FALSE(DateFormatAdapter::parse(QStringLiteral("2024-03-05 20:09:10x"), pattern));
    // Month 13 is refused, not carried over into the next year.
    EXPECT_FALSE(DateFormatAdapter::parse(QStringLiteral("2024-13-05 20:09:10"), pattern));
    EXPECT_FALSE(DateFormatAdapter::parse(QString(), pattern));
    const auto pm = DateFormatAdapter::parse(QStringLiteral("08:09 PM"), QStringLiteral("hh:mm a"));
    ASSERT_TRUE(pm);
    // The marker moves the hour: 8 PM is read as 8 + 12 = 20.
    EXPECT_EQ(pm->time().hour(), 20);
}

// Block elements and br become single line breaks, with none left at the end, and runs of blanks
// shrink to one except inside pre. Head, style, script and comments vanish with their content.
// Named and numeric entities are decoded, while an unknown entity or a bare "<" stays as text.
TEST(HtmlText, ReducesMarkupToText)
{
    struct Case
    {
        const char *html;
        const char *text;
    };
    const Case cases[] = {
        {"<html><head><title>T</title><style>p{}</style></head><body><p>新版本 1.2</p><p>修复&amp;改进</p></body></html>",
         "新版本 1.2\n修复&改进"},
        {"line one<br>line   two<br/>three", "line one\nline two\nthree"},
        {"<ul><li>a</li><li>b</li></ul>", "a\nb"},
        {"<script>alert(1)</script>safe <b>bold</b>", "safe bold"},
        {"&lt;b&gt; &#20013;&#x6587; &bogus; a<b", "<b> 中文 &bogus; a<b"},
        {"<!-- hidden -->shown", "shown"},
        {"<pre>a\n  b</pre>", "a\n  b"},
        {"", ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(HtmlText::toPlainText(QString::fromUtf8(c.html)), QString::fromUtf8(c.text)) << c.html;
}

TEST(AttributedString, PartsStyleTheFirstOccurrenceOfTheirText)
{
    const QVariantMap bold{{QStringLiteral("font"), QStringLiteral("bold")}};
    const QVariantMap red{{QStringLiteral("color"), QStringLiteral("red")}};
    // Styles are placed by searching for the part's text, not by its position. Both parts read
    // "A", so both styles land on index 0 and index 1 gets none.
    const AttributedString s = attributedString({{QStringLiteral("A"), bold}, {QStringLiteral("A"), red}});
    EXPECT_EQ(s.text(), QStringLiteral("AA"));
    const QVariantMap first = s.attributesAt(0);
    EXPECT_EQ(first.value(QStringLiteral("font")).toString(), QStringLiteral("bold"));
    EXPECT_EQ(first.value(QStringLiteral("color")).toString(), QStringLiteral("red"));
    EXPECT_TRUE(s.attributesAt(1).isEmpty());

    // The empty part in the middle must add neither text nor a run, and its red must not spill
    // onto the label before it. Indexes 0 and 1 are the label, 2 and 3 the value.
    const AttributedString labelled = attributedString({{QStringLiteral("剩余"), bold}, {QString(), red},
                                                        {QStringLiteral("3天"), red}});
    EXPECT_EQ(labelled.text(), QStringLiteral("剩余3天"));
    EXPECT_EQ(labelled.runs().size(), 2);
    EXPECT_EQ(labelled.attributesAt(2).value(QStringLiteral("color")).toString(), QStringLiteral("red"));
    EXPECT_FALSE(labelled.attributesAt(1).contains(QStringLiteral("color")));
}

TEST(Uuid, CanonicalUpperCaseText)
{
    const QString id = makeUUIDString();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"))
                    .match(id)
                    .hasMatch())
        << id.toStdString();
    EXPECT_NE(id, makeUUIDString());
}

TEST(ManualTimeSource, RunsDueTasksInOrderAndDropsOrphans)
{
    ManualTimeSource time;
    // Constructing the manual clock makes it the current source, so code that asks for the time
    // gets this one.
    EXPECT_EQ(&TimeSource::current(), &time);
    QStringList log;
    auto *context = new QObject;
    // The clock starts at 1,000,000 ms; subtracting that logs the offset from the start.
    time.schedule(300, nullptr, [&] { log << QStringLiteral("c@%1").arg(time.monotonicMs() - 1'000'000); });
    const auto repeating =
        time.schedule(100, nullptr, [&] { log << QStringLiteral("r@%1").arg(time.monotonicMs() - 1'000'000); }, true);
    time.schedule(150, context, [&] { log << QStringLiteral("orphan"); });
    const auto cancelled = time.schedule(50, nullptr, [&] { log << QStringLiteral("cancelled"); });
    time.cancel(cancelled);
    // Deleting the context before its task is due at 150 must drop the task, so "orphan" never
    // gets logged.
    delete context;

    // Tasks run in order of their due times, and each sees the clock at its own due time, not at
    // 320. At 300 two are due, and the one-shot task comes before the repeating one.
    time.advance(320);
    EXPECT_EQ(log, (QStringList{QStringLiteral("r@100"), QStringLiteral("r@200"), QStringLiteral("c@300"),
                                QStringLiteral("r@300")}));
    EXPECT_TRUE(time.isPending(repeating));
    time.cancel(repeating);
    // Zero proves that the finished, orphaned and cancelled tasks have all left the queue, not
    // just the repeating one.
    EXPECT_EQ(time.pendingCount(), 0);
    EXPECT_EQ(time.monotonicMs(), 1'000'320);
}
