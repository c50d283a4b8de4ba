/*
 * Decides which interface language is in effect and hands it to the rest of the program. A stored
 * choice wins; if there is none, the first of the system's preferred languages is mapped to a
 * supported one. setLanguage stores a choice and then calls apply, which works out the language
 * afresh and passes it to the network header, the translator and the listeners, in that order.
 */
#include "MultiLanguageManager.h"

#include <QCoreApplication>
#include <QLocale>

#include "InterfaceTranslator.h"
#include "LogManager.h"
#include "UserDefaults.h"
#include "VQNetWork.h"

QString rawValue(InterfaceLanguage language)
{
    switch (language) {
    case InterfaceLanguage::none:
        return QStringLiteral("none");
    case InterfaceLanguage::en:
        return QStringLiteral("en");
    case InterfaceLanguage::zhHans:
        return QStringLiteral("zh-Hans");
    case InterfaceLanguage::zhHant:
        return QStringLiteral("zh-Hant");
    }
    // Reached only with a value outside the enumeration. The switch has no default, so compilers
    // can warn when a new language is left out.
    return QStringLiteral("none");
}

std::optional<InterfaceLanguage> interfaceLanguageFromRaw(const QString &raw)
{
    // Searching through rawValue() keeps both directions in step, but a new language must be added
    // to this list too. The comparison is exact, including case.
    for (InterfaceLanguage language :
         {InterfaceLanguage::none, InterfaceLanguage::en, InterfaceLanguage::zhHans, InterfaceLanguage::zhHant}) {
        if (rawValue(language) == raw)
            return language;
    }
    return std::nullopt;
}

MultiLanguageManager &MultiLanguageManager::shared()
{
    // Never deleted, so it stays usable while other static objects are being destroyed at exit.
    static MultiLanguageManager *instance = new MultiLanguageManager;
    return *instance;
}

MultiLanguageManager::MultiLanguageManager(std::shared_ptr<UserDefaults> defaults, QObject *parent)
    : QObject(parent), m_defaults(std::move(defaults)), m_preferred(&MultiLanguageManager::systemPreferredLocalizations)
{
}

std::shared_ptr<UserDefaults> MultiLanguageManager::defaults() const
{
    // Without a store of its own, the manager asks for the standard one on each call and does not
    // hold on to it.
    return m_defaults ? m_defaults : UserDefaults::standard();
}

void MultiLanguageManager::setPreferredLocalizationsSource(std::function<QStringList()> source)
{
    m_preferred = source ? std::move(source) : &MultiLanguageManager::systemPreferredLocalizations;
}

QStringList MultiLanguageManager::systemPreferredLocalizations()
{
    return QLocale::system().uiLanguages();
}

InterfaceLanguage MultiLanguageManager::languageForLocalization(const std::optional<QString> &first)
{
    if (!first)
        return InterfaceLanguage::zhHans;
    // Whole tags are compared, not prefixes: "zh-TW" gives zhHant, while a tag in neither list,
    // such as "fr-FR", ends as zhHans, as does having no tag at all.
    static const QStringList english = {QStringLiteral("en-US"), QStringLiteral("en-CN"), QStringLiteral("en")};
    static const QStringList traditional = {QStringLiteral("zh-Hant-CN"), QStringLiteral("zh-TW"),
                                            QStringLiteral("zh-HK"), QStringLiteral("zh-Hant")};
    if (english.contains(*first))
        return InterfaceLanguage::en;
    if (traditional.contains(*first))
        return InterfaceLanguage::zhHant;
    return InterfaceLanguage::zhHans;
}

InterfaceLanguage MultiLanguageManager::storedChoice() const
{
    const QVariant stored = defaults()->object(kLanguageSettingKey);
    // A missing value, one of another type or an unknown string all count as no choice, which
    // leaves the decision to the system's languages.
    if (stored.typeId() != QMetaType::QString)
        return InterfaceLanguage::none;
    return interfaceLanguageFromRaw(stored.toString()).value_or(InterfaceLanguage::none);
}

InterfaceLanguage MultiLanguageManager::currentLanguage() const
{
    const InterfaceLanguage stored = storedChoice();
    if (stored != InterfaceLanguage::none)
        return stored;
    const QStringList preferred = m_preferred ? m_preferred() : QStringList();
    // Only the first entry counts: "zh-HK" followed by "en" gives zhHant.
    return languageForLocalization(preferred.isEmpty() ? std::nullopt : std::optional<QString>(preferred.first()));
}

QString MultiLanguageManager::headerValue(InterfaceLanguage effective)
{
    // Both Chinese forms share one header value; the difference between them matters only to the
    // interface texts.
    return effective == InterfaceLanguage::en ? QStringLiteral("en") : QStringLiteral("zh");
}

void MultiLanguageManager::apply()
{
    const InterfaceLanguage effective = currentLanguage();
    VQNetWork::shared().setHeader(QStringLiteral("language"), headerValue(effective));
    InterfaceTranslator::shared().setLanguage(effective);
    // Sent last, so that listeners fetching texts or making requests already get the new language.
    Q_EMIT languageChanged(effective);
}

void MultiLanguageManager::setLanguage(InterfaceLanguage language, std::function<void()> completion)
{
    const std::shared_ptr<UserDefaults> store = defaults();
    // A failed write is only logged. apply() reads the choice back from the store, so storing must
    // come first, and the language that takes effect is the one the store holds. Storing none
    // returns the decision to the system's languages.
    if (!store->setString(rawValue(language), kLanguageSettingKey))
        logInfo({QStringLiteral("the interface language could not be stored"), rawValue(language)});
    apply();
    if (completion)
        completion();
}
