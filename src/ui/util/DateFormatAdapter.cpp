/*
 * Parses and writes dates with ICU patterns in the system locale. Both entry points build a fresh
 * formatter through makeFormatter, convert between QString and ICU text, and carry the moment as
 * milliseconds since 1970. Failure comes back as nothing from parse and as an empty string from
 * format.
 */
#include "DateFormatAdapter.h"

#include <QLocale>

#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/unistr.h>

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

std::unique_ptr<icu::SimpleDateFormat> makeFormatter(const QString &pattern)
{
    const QByteArray localeName = QLocale::system().name().toLatin1();
    UErrorCode status = U_ZERO_ERROR;
    auto formatter = std::make_unique<icu::SimpleDateFormat>(toIcu(pattern), icu::Locale(localeName.constData()), status);
    if (U_FAILURE(status))
        return nullptr;
    // Strict parsing refuses out-of-range fields, such as month 13, instead of rolling them over
    // into the next year.
    formatter->setLenient(false);
    return formatter;
}

} // namespace

std::optional<QDateTime> DateFormatAdapter::parse(const QString &text, const QString &pattern)
{
    if (text.isEmpty())
        return std::nullopt;
    auto formatter = makeFormatter(pattern);
    if (!formatter)
        return std::nullopt;
    const icu::UnicodeString source = toIcu(text);
    icu::ParsePosition position(0);
    const UDate date = formatter->parse(source, position);
    // The pattern must use up the whole text: characters left over after a readable date count as
    // failure.
    if (position.getErrorIndex() >= 0 || position.getIndex() != source.length())
        return std::nullopt;
    return QDateTime::fromMSecsSinceEpoch(qint64(date));
}

QString DateFormatAdapter::format(const QDateTime &moment, const QString &pattern)
{
    auto formatter = makeFormatter(pattern);
    if (!formatter || !moment.isValid())
        return QString();
    icu::UnicodeString out;
    formatter->format(UDate(moment.toMSecsSinceEpoch()), out);
    return fromIcu(out);
}
