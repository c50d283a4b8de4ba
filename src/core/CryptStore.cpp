#include "CryptStore.h"

#include <QCryptographicHash>
#include <QStringDecoder>

#include <charconv>
#include <cmath>
#include <limits>

#include "DefaultCrypt.h"

namespace {

std::shared_ptr<UserDefaults> openSuite(const std::optional<QString> &suiteName)
{
    if (!suiteName)
        return UserDefaults::standard();
    if (auto suite = UserDefaults::suite(*suiteName))
        return suite;
    // A name that cannot be a file name still gets a suite of its own.
    return UserDefaults::atPath(UserDefaults::folder() + QStringLiteral("/suite-") + CryptStore::md5Hex(*suiteName)
                                + QStringLiteral(".json"));
}

QString secretServiceFor(const std::optional<QString> &suiteName)
{
    return suiteName ? QStringLiteral("com.velto.") + *suiteName : QStringLiteral("com.velto.store");
}

std::optional<QString> utf8(const QByteArray &bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

// Index of the first character after leading white space.
qsizetype skipSpace(const QString &text)
{
    qsizetype i = 0;
    while (i < text.size() && text[i].isSpace())
        ++i;
    return i;
}

} // namespace

CryptStore::CryptStore(std::shared_ptr<CryptProtocol> crypt, const std::optional<QString> &suiteName, bool needEncodeKey)
    : CryptStore(std::move(crypt), openSuite(suiteName), needEncodeKey, secretServiceFor(suiteName))
{
}

CryptStore::CryptStore(std::shared_ptr<CryptProtocol> crypt, std::shared_ptr<UserDefaults> userDefaults, bool needEncodeKey,
                       const QString &secretService)
    : m_defaults(std::move(userDefaults)),
      m_secrets(secretService),
      m_crypt(crypt ? std::move(crypt) : std::make_shared<DefaultCrypt>()),
      m_needEncodeKey(needEncodeKey)
{
}

std::shared_ptr<CryptProtocol> CryptStore::crypt() const
{
    QMutexLocker lock(&m_mutex);
    return m_crypt;
}

void CryptStore::setCrypt(std::shared_ptr<CryptProtocol> crypt)
{
    QMutexLocker lock(&m_mutex);
    m_crypt = crypt ? std::move(crypt) : std::make_shared<DefaultCrypt>();
}

bool CryptStore::needEncodeKey() const
{
    QMutexLocker lock(&m_mutex);
    return m_needEncodeKey;
}

void CryptStore::setNeedEncodeKey(bool needEncodeKey)
{
    QMutexLocker lock(&m_mutex);
    m_needEncodeKey = needEncodeKey;
}

QString CryptStore::md5Hex(const QString &key)
{
    return QString::fromLatin1(QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Md5).toHex());
}

QString CryptStore::storedKey(const QString &key) const
{
    return needEncodeKey() ? md5Hex(key) : key;
}

void CryptStore::declareSecretKey(const QString &key)
{
    {
        QMutexLocker lock(&m_mutex);
        if (m_secretKeys.contains(key))
            return;
        m_secretKeys.insert(key);
    }
    const QString stored = storedKey(key);
    if (const auto inFile = m_defaults->data(stored)) {
        m_secrets.write(stored, *inFile);
        m_defaults->remove(stored);
    }
}

bool CryptStore::isSecretKey(const QString &key) const
{
    QMutexLocker lock(&m_mutex);
    return m_secretKeys.contains(key);
}

QStringList CryptStore::secretKeys() const
{
    QMutexLocker lock(&m_mutex);
    return QStringList(m_secretKeys.cbegin(), m_secretKeys.cend());
}

bool CryptStore::setData(const std::optional<QByteArray> &value, const QString &key)
{
    if (!value || value->isEmpty())
        return remove(key);
    const auto enciphered = crypt()->encrypt(value);
    if (!enciphered)
        return false; // the old entry stays
    const QString stored = storedKey(key);
    if (isSecretKey(key))
        return m_secrets.write(stored, *enciphered);
    return m_defaults->setData(*enciphered, stored);
}

std::optional<QByteArray> CryptStore::data(const QString &key) const
{
    const QString stored = storedKey(key);
    const std::optional<QByteArray> raw =
        isSecretKey(key) ? m_secrets.read(stored) : m_defaults->data(stored);
    if (!raw)
        return std::nullopt;
    return crypt()->decrypt(raw);
}

bool CryptStore::remove(const QString &key)
{
    const QString stored = storedKey(key);
    if (isSecretKey(key))
        return m_secrets.remove(stored);
    return m_defaults->remove(stored);
}

bool CryptStore::removeAll()
{
    bool ok = true;
    for (const QString &key : secretKeys())
        ok = m_secrets.remove(storedKey(key)) && ok;
    return m_defaults->removeAll() && ok;
}

bool CryptStore::setString(const QString &value, const QString &key)
{
    return setData(value.toUtf8(), key);
}

bool CryptStore::setInt(qint64 value, const QString &key)
{
    return setString(QString::number(value), key);
}

bool CryptStore::setFloat(float value, const QString &key)
{
    return setString(floatText(value, true), key);
}

bool CryptStore::setDouble(double value, const QString &key)
{
    return setString(floatText(value, false), key);
}

bool CryptStore::setBool(bool value, const QString &key)
{
    return setString(value ? QStringLiteral("true") : QStringLiteral("false"), key);
}

std::optional<QString> CryptStore::text(const QString &key) const
{
    const auto bytes = data(key);
    if (!bytes)
        return std::nullopt;
    return utf8(*bytes);
}

QString CryptStore::string(const QString &key) const
{
    return text(key).value_or(QString());
}

qint64 CryptStore::intValue(const QString &key, qint64 defaultValue) const
{
    const auto t = text(key);
    return t ? parseInteger(*t) : defaultValue;
}

float CryptStore::floatValue(const QString &key, float defaultValue) const
{
    const auto t = text(key);
    return t ? float(parseDouble(*t)) : defaultValue;
}

double CryptStore::doubleValue(const QString &key, double defaultValue) const
{
    const auto t = text(key);
    return t ? parseDouble(*t) : defaultValue;
}

bool CryptStore::boolValue(const QString &key, bool defaultValue) const
{
    const auto t = text(key);
    return t ? parseBool(*t) : defaultValue;
}

nlohmann::json CryptStore::parsed(const QString &key) const
{
    const auto bytes = data(key);
    if (!bytes)
        return nlohmann::json();
    auto j = nlohmann::json::parse(bytes->constBegin(), bytes->constEnd(), nullptr, false);
    return j.is_discarded() ? nlohmann::json() : j;
}

std::optional<QString> CryptStore::compactJson(const nlohmann::json &j)
{
    try {
        return QString::fromStdString(j.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict));
    } catch (const nlohmann::json::exception &) {
        return std::nullopt;
    }
}

qint64 CryptStore::parseInteger(const QString &text)
{
    qsizetype i = skipSpace(text);
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-'))
        negative = text[i++] == u'-';
    // Saturates like the platform's reading of a leading integer.
    quint64 value = 0;
    const quint64 limit = negative ? quint64(std::numeric_limits<qint64>::max()) + 1 : quint64(std::numeric_limits<qint64>::max());
    for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
        const quint64 digit = quint64(text[i].unicode() - u'0');
        if (value > (limit - digit) / 10) {
            value = limit;
            break;
        }
        value = value * 10 + digit;
    }
    if (negative)
        return value == quint64(std::numeric_limits<qint64>::max()) + 1 ? std::numeric_limits<qint64>::min() : -qint64(value);
    return qint64(value);
}

double CryptStore::parseDouble(const QString &text)
{
    const qsizetype start = skipSpace(text);
    // The longest prefix of sign, digits, point, digits and exponent.
    std::string s;
    qsizetype i = start;
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-'))
        negative = text[i++] == u'-';
    bool digits = false;
    while (i < text.size() && text[i] >= u'0' && text[i] <= u'9') {
        s += char(text[i++].unicode());
        digits = true;
    }
    if (i < text.size() && text[i] == u'.') {
        s += '.';
        ++i;
        while (i < text.size() && text[i] >= u'0' && text[i] <= u'9') {
            s += char(text[i++].unicode());
            digits = true;
        }
    }
    if (!digits)
        return 0;
    if (i < text.size() && (text[i] == u'e' || text[i] == u'E')) {
        std::string exp = "e";
        qsizetype j = i + 1;
        if (j < text.size() && (text[j] == u'+' || text[j] == u'-'))
            exp += char(text[j++].unicode());
        bool expDigits = false;
        while (j < text.size() && text[j] >= u'0' && text[j] <= u'9') {
            exp += char(text[j++].unicode());
            expDigits = true;
        }
        if (expDigits)
            s += exp;
    }
    double value = 0;
    const auto result = std::from_chars(s.data(), s.data() + s.size(), value);
    if (result.ec == std::errc::result_out_of_range)
        value = s.find("e-") != std::string::npos ? 0.0 : HUGE_VAL;
    return negative ? -value : value;
}

bool CryptStore::parseBool(const QString &text)
{
    qsizetype i = skipSpace(text);
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-'))
        ++i;
    while (i < text.size() && text[i] == u'0')
        ++i;
    if (i >= text.size())
        return false;
    const char16_t c = text[i].unicode();
    return c == u'Y' || c == u'y' || c == u'T' || c == u't' || (c >= u'1' && c <= u'9');
}

QString CryptStore::floatText(double value, bool singlePrecision)
{
    if (std::isnan(value))
        return QStringLiteral("nan");
    if (std::isinf(value))
        return value < 0 ? QStringLiteral("-inf") : QStringLiteral("inf");
    const bool negative = std::signbit(value);
    const QString sign = negative ? QStringLiteral("-") : QString();
    if (value == 0)
        return sign + QStringLiteral("0.0");

    // Shortest digits that read back to the same value, in scientific form.
    char buf[64];
    const auto r = singlePrecision ? std::to_chars(buf, buf + sizeof buf, float(std::fabs(value)), std::chars_format::scientific)
                                   : std::to_chars(buf, buf + sizeof buf, std::fabs(value), std::chars_format::scientific);
    const std::string sci(buf, r.ptr);
    const auto e = sci.find('e');
    std::string digits;
    for (size_t k = 0; k < e; ++k)
        if (sci[k] != '.')
            digits += sci[k];
    const int exponent = std::stoi(sci.substr(e + 1)); // value = d.ddd x 10^exponent
    const int point = exponent + 1;                    // value = 0.dddd x 10^point

    const double limit = singlePrecision ? 16777216.0 : 9007199254740992.0; // 2^24, 2^53
    if (point < -3 || std::fabs(value) > limit) {
        std::string mantissa = digits.substr(0, 1);
        if (digits.size() > 1)
            mantissa += '.' + digits.substr(1);
        char exp[16];
        std::snprintf(exp, sizeof exp, "e%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
        return sign + QString::fromStdString(mantissa + exp);
    }
    std::string out;
    const int n = int(digits.size());
    if (point <= 0)
        out = "0." + std::string(size_t(-point), '0') + digits;
    else if (point >= n)
        out = digits + std::string(size_t(point - n), '0') + ".0";
    else
        out = digits.substr(0, size_t(point)) + '.' + digits.substr(size_t(point));
    return sign + QString::fromStdString(out);
}
