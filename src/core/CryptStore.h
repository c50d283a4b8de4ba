#pragma once

#include <QByteArray>
#include <QMutex>
#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

#include "CryptProtocol.h"
#include "SecretStore.h"
#include "UserDefaults.h"
#include "VQMappable.h"

// The key-value store over one user-defaults suite. Values are kept as bytes
// (the UTF-8 text form of numbers, Booleans and texts; the compact JSON of
// models) passed through a pluggable cipher; keys are stored as the MD5 of the
// logical key (32 lower-case hex digits) when needEncodeKey is set.
//
// Keys declared secret (login token records, line credentials, private keys)
// never reach the suite's file: their values go to the system keyring, or,
// when it does not answer, stay in memory for the session (SecretStore).
//
// Every setter returns false and keeps the old entry when the value cannot be
// encoded or written. Getters never fail: absent or unreadable entries give the
// default, "", nothing, the given model or an empty list.
class CryptStore
{
public:
    // Opens a named suite (absent: the application's own defaults). The
    // secrets of the suite are kept under the keyring service
    // "com.velto.<suiteName>" ("com.velto.store" without a suite).
    CryptStore(std::shared_ptr<CryptProtocol> crypt, const std::optional<QString> &suiteName, bool needEncodeKey);
    // Over given defaults and keyring service (tests, tools).
    CryptStore(std::shared_ptr<CryptProtocol> crypt, std::shared_ptr<UserDefaults> userDefaults, bool needEncodeKey,
               const QString &secretService);

    std::shared_ptr<CryptProtocol> crypt() const;
    void setCrypt(std::shared_ptr<CryptProtocol> crypt);
    std::shared_ptr<UserDefaults> userDefaults() const { return m_defaults; }
    bool needEncodeKey() const;
    void setNeedEncodeKey(bool needEncodeKey);
    SecretStore &secretStore() { return m_secrets; }

    // Marks a logical key as secret. An entry already in the suite's file
    // under that key is moved to the keyring.
    void declareSecretKey(const QString &key);
    bool isSecretKey(const QString &key) const;
    QStringList secretKeys() const;

    bool setInt(qint64 value, const QString &key);
    bool setFloat(float value, const QString &key);
    bool setDouble(double value, const QString &key);
    bool setBool(bool value, const QString &key);
    // The empty text removes the entry.
    bool setString(const QString &value, const QString &key);
    // Absent or empty bytes remove the entry.
    bool setData(const std::optional<QByteArray> &value, const QString &key);

    template <VQMappable M>
    bool setObject(const M &model, const QString &key)
    {
        const auto text = compactJson(toJson(model));
        return text && setString(*text, key);
    }
    template <VQMappable M>
    bool setArray(const std::vector<M> &models, const QString &key)
    {
        nlohmann::json j;
        VQMap::write(j, models);
        const auto text = compactJson(j);
        return text && setString(*text, key);
    }

    qint64 intValue(const QString &key, qint64 defaultValue = 0) const;
    float floatValue(const QString &key, float defaultValue = 0) const;
    double doubleValue(const QString &key, double defaultValue = 0) const;
    bool boolValue(const QString &key, bool defaultValue = false) const;
    QString string(const QString &key) const;
    QString stringValue(const QString &key) const { return string(key); }
    std::optional<QByteArray> data(const QString &key) const;

    // A new model from the stored JSON object; nothing when none is stored.
    template <VQMappable M>
    std::optional<M> object(const QString &key) const
    {
        return mapObject<M>(parsed(key));
    }
    // Fills the given model from the stored JSON object (fields present in it
    // are set, the others keep their values) and returns it.
    template <VQMappable M>
    M object(const QString &key, M into) const
    {
        const nlohmann::json j = parsed(key);
        if (j.is_object()) {
            VQMap m = VQMap::reader(j);
            into.mapping(m);
        }
        return into;
    }
    // The stored list of models; empty when none is stored.
    template <VQMappable M>
    std::vector<M> array(const QString &key) const
    {
        return mapArray<M>(parsed(key)).value_or(std::vector<M>());
    }

    bool remove(const QString &key);
    // Removes every entry of the suite and every declared secret.
    bool removeAll();

    // The key under which a logical key is kept.
    QString storedKey(const QString &key) const;

    // Value texts, public for the tests of their forms.
    static QString md5Hex(const QString &key);
    static QString floatText(double value, bool singlePrecision);
    static qint64 parseInteger(const QString &text);
    static double parseDouble(const QString &text);
    static bool parseBool(const QString &text);

private:
    static std::optional<QString> compactJson(const nlohmann::json &j);
    nlohmann::json parsed(const QString &key) const;
    std::optional<QString> text(const QString &key) const;

    const std::shared_ptr<UserDefaults> m_defaults;
    mutable SecretStore m_secrets;
    mutable QMutex m_mutex;
    std::shared_ptr<CryptProtocol> m_crypt;
    bool m_needEncodeKey = true;
    QSet<QString> m_secretKeys;
};
