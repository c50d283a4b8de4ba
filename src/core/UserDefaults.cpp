#include "UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QStandardPaths>

#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include "AtomicFile.h"
#include "base/AsciiText.h"
#include "LogManager.h"

namespace {

// Bytes are kept as {"data": "<base64>"} to tell them from text.
constexpr char kDataTag[] = "data";

QMutex g_registryMutex;
QHash<QString, std::weak_ptr<UserDefaults>> g_registry;

std::optional<QVariant> normalized(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::QString:
    case QMetaType::QByteArray:
    case QMetaType::Bool:
    case QMetaType::Double:
    case QMetaType::LongLong:
        return value;
    case QMetaType::Int:
    case QMetaType::Short:
    case QMetaType::Long:
    case QMetaType::Char:
    case QMetaType::SChar:
        return QVariant(value.toLongLong());
    case QMetaType::UInt:
    case QMetaType::UShort:
    case QMetaType::ULong:
    case QMetaType::UChar:
        return QVariant(value.toLongLong());
    case QMetaType::ULongLong:
        if (value.toULongLong() > quint64(std::numeric_limits<qint64>::max()))
            return std::nullopt;
        return QVariant(value.toLongLong());
    case QMetaType::Float:
        return QVariant(double(value.toFloat()));
    default:
        return std::nullopt;
    }
}

nlohmann::json toJson(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::QString:
        return value.toString().toStdString();
    case QMetaType::QByteArray:
        return nlohmann::json{{kDataTag, value.toByteArray().toBase64().toStdString()}};
    case QMetaType::Bool:
        return value.toBool();
    case QMetaType::Double:
        return value.toDouble();
    default:
        return value.toLongLong();
    }
}

std::optional<QVariant> fromJson(const nlohmann::json &j)
{
    if (j.is_string())
        return QVariant(QString::fromStdString(j.get<std::string>()));
    if (j.is_boolean())
        return QVariant(j.get<bool>());
    if (j.is_number_integer())
        return QVariant(qlonglong(j.get<long long>()));
    if (j.is_number_unsigned()) {
        const auto v = j.get<unsigned long long>();
        if (v > quint64(std::numeric_limits<qint64>::max()))
            return std::nullopt;
        return QVariant(qlonglong(v));
    }
    if (j.is_number_float())
        return QVariant(j.get<double>());
    if (j.is_object() && j.size() == 1 && j.contains(kDataTag) && j[kDataTag].is_string()) {
        const auto bytes = QByteArray::fromBase64Encoding(QByteArray::fromStdString(j[kDataTag].get<std::string>()),
                                                          QByteArray::AbortOnBase64DecodingErrors);
        if (!bytes)
            return std::nullopt;
        return QVariant(bytes.decoded);
    }
    return std::nullopt;
}

} // namespace

QString UserDefaults::folder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/velto");
}

bool UserDefaults::isValidSuiteName(const QString &name)
{
    // A letter or digit, then up to 127 letters, digits, '_', '.' or '-'.
    const bool wellFormed = !name.isEmpty() && name.size() <= 128 && isAsciiLetterOrDigit(name.front().unicode())
                            && allCharacters(name, [](char16_t c) {
                                   return isAsciiLetterOrDigit(c) || c == u'_' || c == u'.' || c == u'-';
                               });
    // The deployment settings file lives in the same folder.
    return wellFormed && name.compare(QLatin1String("deployment"), Qt::CaseInsensitive) != 0;
}

std::shared_ptr<UserDefaults> UserDefaults::standard()
{
    return atPath(folder() + QStringLiteral("/Velto.json"));
}

std::shared_ptr<UserDefaults> UserDefaults::suite(const QString &name)
{
    if (!isValidSuiteName(name))
        return {};
    return atPath(folder() + QLatin1Char('/') + name + QStringLiteral(".json"));
}

std::shared_ptr<UserDefaults> UserDefaults::atPath(const QString &path)
{
    const QString key = QFileInfo(path).absoluteFilePath();
    QMutexLocker lock(&g_registryMutex);
    if (auto existing = g_registry.value(key).lock())
        return existing;
    std::shared_ptr<UserDefaults> made(new UserDefaults(key));
    g_registry.insert(key, made);
    return made;
}

UserDefaults::UserDefaults(QString path) : m_path(std::move(path))
{
    load();
}

void UserDefaults::load()
{
    QFile file(m_path);
    if (!file.exists())
        return;
    const QByteArray encoded = QFile::encodeName(m_path);
    struct stat st {};
    if (::stat(encoded.constData(), &st) == 0 && (st.st_mode & 0077))
        ::chmod(encoded.constData(), 0600); // written by an older build: make it private
    if (!file.open(QIODevice::ReadOnly)) {
        logInfoLine(QStringLiteral("user defaults %1: cannot read: %2").arg(m_path, file.errorString()));
        return;
    }
    const QByteArray bytes = file.readAll();
    file.close();
    const auto parsed = nlohmann::json::parse(bytes.constBegin(), bytes.constEnd(), nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) {
        // Keep the unreadable file for inspection and start empty.
        const QString aside = m_path + QStringLiteral(".corrupt");
        QFile::remove(aside);
        QFile::rename(m_path, aside);
        logInfoLine(QStringLiteral("user defaults %1: not readable, moved to %2").arg(m_path, aside));
        return;
    }
    for (auto it = parsed.begin(); it != parsed.end(); ++it) {
        if (auto value = fromJson(it.value()))
            m_values.insert(QString::fromStdString(it.key()), *value);
    }
}

bool UserDefaults::save(const QVariantMap &values) const
{
    nlohmann::json j = nlohmann::json::object();
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        j[it.key().toStdString()] = toJson(it.value());
    const std::string text = j.dump(1);
    QString error;
    if (!AtomicFile::write(m_path, QByteArray::fromStdString(text), 0600, &error)) {
        logInfoLine(QStringLiteral("user defaults write failed: %1").arg(error));
        return false;
    }
    return true;
}

QVariant UserDefaults::object(const QString &key) const
{
    QMutexLocker lock(&m_mutex);
    return m_values.value(key);
}

QString UserDefaults::string(const QString &key) const
{
    const QVariant v = object(key);
    return v.typeId() == QMetaType::QString ? v.toString() : QString();
}

std::optional<QByteArray> UserDefaults::data(const QString &key) const
{
    const QVariant v = object(key);
    if (v.typeId() != QMetaType::QByteArray)
        return std::nullopt;
    return v.toByteArray();
}

QStringList UserDefaults::keys() const
{
    QMutexLocker lock(&m_mutex);
    return m_values.keys();
}

QVariantMap UserDefaults::dictionaryRepresentation() const
{
    QMutexLocker lock(&m_mutex);
    return m_values;
}

bool UserDefaults::setObject(const QVariant &value, const QString &key)
{
    if (!value.isValid())
        return remove(key);
    const auto stored = normalized(value);
    if (!stored)
        return false;
    QMutexLocker turn(&m_writeMutex);
    QVariantMap next = dictionaryRepresentation();
    next.insert(key, *stored);
    if (!save(next))
        return false;
    QMutexLocker lock(&m_mutex);
    m_values = std::move(next);
    return true;
}

bool UserDefaults::remove(const QString &key)
{
    QMutexLocker turn(&m_writeMutex);
    QVariantMap next = dictionaryRepresentation();
    if (!next.contains(key))
        return true;
    next.remove(key);
    if (!save(next))
        return false;
    QMutexLocker lock(&m_mutex);
    m_values = std::move(next);
    return true;
}

bool UserDefaults::removeAll()
{
    QMutexLocker turn(&m_writeMutex);
    if (!save(QVariantMap()))
        return false;
    QMutexLocker lock(&m_mutex);
    m_values.clear();
    return true;
}

bool UserDefaults::synchronize()
{
    QMutexLocker turn(&m_writeMutex);
    return save(dictionaryRepresentation());
}
