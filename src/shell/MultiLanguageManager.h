#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class UserDefaults;

// The interface languages; the raw values are the stored texts.
enum class InterfaceLanguage { none, en, zhHans, zhHant };

// "none", "en", "zh-Hans", "zh-Hant".
QString rawValue(InterfaceLanguage language);
// The case of a stored text; nothing for any other text.
std::optional<InterfaceLanguage> interfaceLanguageFromRaw(const QString &raw);

// Keeps the user's choice of interface language in the plain user defaults
// ("LanguageSettingKey"), derives the effective language from the system when
// no explicit choice is stored, tells the service which language the client
// uses (request header "language") and switches the interface texts.
// Main thread.
class MultiLanguageManager : public QObject
{
    Q_OBJECT
public:
    static inline const QString kLanguageSettingKey = QStringLiteral("LanguageSettingKey");

    static MultiLanguageManager &shared();
    // Over the given defaults (tests); null: the application's own.
    explicit MultiLanguageManager(std::shared_ptr<UserDefaults> defaults = nullptr, QObject *parent = nullptr);

    // The effective language: the stored choice when it is "en", "zh-Hans" or
    // "zh-Hant", else the one the system's first preferred language maps to.
    // Never none.
    InterfaceLanguage currentLanguage() const;
    // The stored choice (none when nothing or an unknown text is stored).
    InterfaceLanguage storedChoice() const;

    // Stores the choice (also none), sets the "language" header from the
    // effective language, switches the interface texts, then runs completion.
    void setLanguage(InterfaceLanguage language, std::function<void()> completion = {});

    // What start-up does: the header and the interface texts follow the
    // effective language without storing anything.
    void apply();

    // "en" for English, "zh" otherwise.
    static QString headerValue(InterfaceLanguage effective);
    // The language a system's first preferred localization maps to: "en-US",
    // "en-CN" and "en" give English; "zh-Hant-CN", "zh-TW", "zh-HK" and
    // "zh-Hant" traditional Chinese; anything else, and none, simplified Chinese.
    static InterfaceLanguage languageForLocalization(const std::optional<QString> &first);
    // The system's preferred languages, first one first ("en-US" form).
    static QStringList systemPreferredLocalizations();

    // Tests: where the system's preferred languages come from.
    void setPreferredLocalizationsSource(std::function<QStringList()> source);

Q_SIGNALS:
    // The interface texts have been switched to this (effective) language.
    void languageChanged(InterfaceLanguage effective);

private:
    std::shared_ptr<UserDefaults> defaults() const;

    std::shared_ptr<UserDefaults> m_defaults;
    std::function<QStringList()> m_preferred;
};
