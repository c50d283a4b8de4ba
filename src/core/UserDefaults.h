#pragma once

#include <QByteArray>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <memory>
#include <optional>

// A named, persistent map from text keys to values (text, bytes, Booleans and
// numbers): the application's plain user defaults and its named suites. Each
// suite is one file in the user's config folder ("<config>/velto/<suite>.json"),
// private to the user (0600) and rewritten atomically on every change, so a
// failed write leaves both the file and the values in memory as they were.
// One object per file in the process; safe to use from any thread.
class UserDefaults
{
public:
    // The application's own defaults ("<config>/velto/Velto.json").
    static std::shared_ptr<UserDefaults> standard();
    // A named suite; nothing for a name that is not 1-128 of [A-Za-z0-9_.-]
    // starting with a letter or digit, or is "deployment".
    static std::shared_ptr<UserDefaults> suite(const QString &name);
    // The defaults kept in the given file.
    static std::shared_ptr<UserDefaults> atPath(const QString &path);
    static QString folder();
    static bool isValidSuiteName(const QString &name);

    QString path() const { return m_path; }

    // The value under key; an invalid QVariant when there is none.
    QVariant object(const QString &key) const;
    // The text under key; "" when there is none or it is not text.
    QString string(const QString &key) const;
    // The bytes under key; nothing when there are none or they are not bytes.
    std::optional<QByteArray> data(const QString &key) const;
    QStringList keys() const;
    QVariantMap dictionaryRepresentation() const;

    // Stores a value (QString, QByteArray, bool, integer or double; an invalid
    // QVariant removes the key). False, with nothing changed, when the value
    // has another type or the file cannot be written.
    bool setObject(const QVariant &value, const QString &key);
    bool setString(const QString &value, const QString &key) { return setObject(QVariant(value), key); }
    bool setData(const QByteArray &value, const QString &key) { return setObject(QVariant(value), key); }
    bool remove(const QString &key);
    bool removeAll();
    // Writes the values to the file again (every change is written at once).
    bool synchronize();

private:
    explicit UserDefaults(QString path);
    void load();
    bool save(const QVariantMap &values) const;

    const QString m_path;
    // Readers wait only for the values; writers take turns on the file and
    // show the new values once they are on disk.
    mutable QMutex m_mutex;
    QMutex m_writeMutex;
    QVariantMap m_values;
};
