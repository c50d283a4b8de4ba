/*
 * Holds one JSON object of deployment values behind a mutex and hands out copies of its entries.
 * load() checks a file completely before swapping it in, ensureLoaded() does this once for the
 * default path, and setValues() installs values without a file. The typed getters go through
 * lookup() and ignore an entry of the wrong type.
 */
#include "DeploymentSettings.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

DeploymentSettings &DeploymentSettings::shared()
{
    static DeploymentSettings instance;
    return instance;
}

QString DeploymentSettings::defaultPath()
{
    // A variable that is set but empty counts as unset.
    const QString fromEnv = qEnvironmentVariable("VELTO_SETTINGS");
    if (!fromEnv.isEmpty())
        return fromEnv;
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
        + QStringLiteral("/velto/deployment.json");
}

bool DeploymentSettings::load(const QString &path, QString *error)
{
    auto fail = [&](const QString &why) {
        if (error)
            *error = QStringLiteral("deployment settings %1: %2").arg(path, why);
        return false;
    };
    QFile file(path);
    if (!file.exists())
        return fail(QStringLiteral("file not found"));
    if (!file.open(QIODevice::ReadOnly))
        return fail(file.errorString());
    const QByteArray bytes = file.readAll();
    // The last argument turns exceptions off: bad input, an empty file included, comes back as a
    // discarded value.
    nlohmann::json parsed = nlohmann::json::parse(bytes.constBegin(), bytes.constEnd(), nullptr, false);
    if (parsed.is_discarded())
        return fail(QStringLiteral("not valid JSON"));
    if (!parsed.is_object())
        return fail(QStringLiteral("the top level must be a JSON object"));
    // A file without this key is accepted. The test also has to come first because operator[] on a
    // non-const object would insert a null entry.
    if (parsed.contains(SettingKey::ApiBases)) {
        const auto &bases = parsed[SettingKey::ApiBases];
        if (!bases.is_array() || bases.empty())
            return fail(QStringLiteral("\"api_bases\" must be a non-empty list of URLs"));
        for (const auto &b : bases)
            if (!b.is_string())
                return fail(QStringLiteral("\"api_bases\" must hold only text"));
    }
    QMutexLocker lock(&m_mutex);
    m_values = std::move(parsed);
    m_path = path;
    m_loaded = true;
    return true;
}

bool DeploymentSettings::ensureLoaded(QString *error)
{
    {
        QMutexLocker lock(&m_mutex);
        if (m_attempted) {
            if (error)
                *error = m_firstError;
            return m_loaded;
        }
        // Marked before the lock is released, so that no second caller starts another load. The
        // lock has to go because load() takes the same non-recursive mutex.
        m_attempted = true;
    }
    QString why;
    const bool ok = load(defaultPath(), &why);
    QMutexLocker lock(&m_mutex);
    m_firstError = why;
    if (error)
        *error = why;
    return ok;
}

void DeploymentSettings::setValues(const nlohmann::json &values)
{
    QMutexLocker lock(&m_mutex);
    // Anything but an object becomes an empty one, so m_values stays an object. Setting
    // m_attempted below keeps ensureLoaded() from reading the default file over these values.
    m_values = values.is_object() ? values : nlohmann::json::object();
    m_loaded = true;
    m_attempted = true;
    m_firstError.clear();
}

nlohmann::json DeploymentSettings::values() const
{
    QMutexLocker lock(&m_mutex);
    return m_values;
}

bool DeploymentSettings::isLoaded() const
{
    QMutexLocker lock(&m_mutex);
    return m_loaded;
}

QString DeploymentSettings::path() const
{
    QMutexLocker lock(&m_mutex);
    return m_path;
}

nlohmann::json DeploymentSettings::lookup(const char *key) const
{
    QMutexLocker lock(&m_mutex);
    auto it = m_values.find(key);
    // Returns a copy, so nothing refers into m_values once the lock is gone. A missing key gives a
    // JSON null, which is why contains() reports an explicit null as missing too.
    return it == m_values.end() ? nlohmann::json() : *it;
}

bool DeploymentSettings::contains(const char *key) const
{
    return !lookup(key).is_null();
}

QString DeploymentSettings::string(const char *key, const QString &fallback) const
{
    const auto v = lookup(key);
    return v.is_string() ? QString::fromStdString(v.get<std::string>()) : fallback;
}

QStringList DeploymentSettings::stringList(const char *key) const
{
    QStringList out;
    const auto v = lookup(key);
    if (v.is_array())
        for (const auto &item : v)
            if (item.is_string())
                out << QString::fromStdString(item.get<std::string>());
    return out;
}

bool DeploymentSettings::boolean(const char *key, bool fallback) const
{
    const auto v = lookup(key);
    return v.is_boolean() ? v.get<bool>() : fallback;
}

qint64 DeploymentSettings::integer(const char *key, qint64 fallback) const
{
    const auto v = lookup(key);
    // 5 is returned as it is, while 5.0 is stored as floating point and gives the fallback.
    return v.is_number_integer() ? v.get<qint64>() : fallback;
}
