#include "base/DateFormatAdapter.h"

#include "base/StringHelper.h"

#include <QLocale>

#include <QDateTime>

#include <unicode/locid.h>
#include <unicode/simpletz.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <ctime>
#include <memory>

namespace {

icu::UnicodeString toIcu(const QString &s)
{
    return icu::UnicodeString(reinterpret_cast<const char16_t *>(s.utf16()), int32_t(s.size()));
}

QString fromIcu(const icu::UnicodeString &s)
{
    return QString(reinterpret_cast<const QChar *>(s.getBuffer()), s.length());
}

// The zone the C library uses right now (TZ may change while the program
// runs, and may be a POSIX rule that ICU does not read): ICU's host zone when
// it agrees with the C library at that moment, else a fixed offset.
std::unique_ptr<icu::TimeZone> currentZone(UDate at)
{
    ::tzset();
    const std::time_t seconds = std::time_t(at / 1000.0);
    struct tm local {};
    ::localtime_r(&seconds, &local);
    const int32_t offsetMs = int32_t(local.tm_gmtoff) * 1000;
    std::unique_ptr<icu::TimeZone> host(icu::TimeZone::detectHostTimeZone());
    if (host) {
        int32_t raw = 0;
        int32_t dst = 0;
        UErrorCode status = U_ZERO_ERROR;
        host->getOffset(at, false, raw, dst, status);
        if (U_SUCCESS(status) && raw + dst == offsetMs)
            return host;
    }
    return std::make_unique<icu::SimpleTimeZone>(offsetMs, icu::UnicodeString(u"Local"));
}

std::unique_ptr<icu::SimpleDateFormat> makeFormatter(const QString &pattern, UDate at)
{
    const QByteArray localeName = QLocale::system().name().toLatin1();
    UErrorCode status = U_ZERO_ERROR;
    auto formatter = std::make_unique<icu::SimpleDateFormat>(toIcu(pattern), icu::Locale(localeName.constData()), status);
    if (U_FAILURE(status))
        return nullptr;
    formatter->setLenient(false);
    formatter->adoptTimeZone(currentZone(at).release());
    return formatter;
}

} // namespace

std::optional<QDateTime> DateFormatAdapter::parse(const QString &text, const QString &pattern)
{
    if (text.isEmpty())
        return std::nullopt;
    auto formatter = makeFormatter(pattern, UDate(QDateTime::currentMSecsSinceEpoch()));
    if (!formatter)
        return std::nullopt;
    const icu::UnicodeString source = toIcu(text);
    icu::ParsePosition position(0);
    const UDate date = formatter->parse(source, position);
    if (position.getErrorIndex() >= 0 || position.getIndex() != source.length())
        return std::nullopt;
    const auto ms = StringHelper::epochMSecs(date, 1.0);
    if (!ms)
        return std::nullopt;
    return QDateTime::fromMSecsSinceEpoch(*ms);
}

QString DateFormatAdapter::format(const QDateTime &moment, const QString &pattern)
{
    if (!moment.isValid())
        return QString();
    auto formatter = makeFormatter(pattern, UDate(moment.toMSecsSinceEpoch()));
    if (!formatter)
        return QString();
    icu::UnicodeString out;
    formatter->format(UDate(moment.toMSecsSinceEpoch()), out);
    return fromIcu(out);
}
