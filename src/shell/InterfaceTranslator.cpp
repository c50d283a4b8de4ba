#include "InterfaceTranslator.h"

#include <QCoreApplication>

#include <mutex>

#include "AccountTexts.h"
#include "ContentTexts.h"
#include "LocalizableTable.h"
#include "ProxyTexts.h"
#include "PurchaseTexts.h"
#include "ShellTexts.h"
#include "TextForms.h"

namespace {

// The text's form in a language other than the source's.
std::optional<QString> formIn(InterfaceLanguage language, const char *context, const char *source)
{
    if (language != InterfaceLanguage::en && language != InterfaceLanguage::zhHant)
        return std::nullopt;
    return TextForms::source(language == InterfaceLanguage::en ? QStringLiteral("en") : QStringLiteral("zh-Hant"), context,
                             QString::fromUtf8(source));
}

} // namespace

void InterfaceTranslator::installTexts()
{
    static std::once_flag once;
    std::call_once(once, [] {
        ShellTexts::install();
        AccountTexts::install();
        PurchaseTexts::install();
        ContentTexts::install();
    });
}

InterfaceTranslator &InterfaceTranslator::shared()
{
    static InterfaceTranslator *instance = [] {
        installTexts();
        return new InterfaceTranslator;
    }();
    return *instance;
}

void InterfaceTranslator::setLanguage(InterfaceLanguage effective)
{
    if (effective == InterfaceLanguage::none)
        effective = InterfaceLanguage::zhHans;
    m_language = effective;
    LocalizableTable::shared().setLanguage(rawValue(effective));
    ProxyTexts::setLanguage(effective == InterfaceLanguage::en       ? ProxyTexts::Language::english
                            : effective == InterfaceLanguage::zhHant ? ProxyTexts::Language::traditional
                                                                     : ProxyTexts::Language::simplified);
    if (!QCoreApplication::instance())
        return;
    // Removing and installing again makes every widget hear of the change.
    if (m_installed)
        QCoreApplication::removeTranslator(this);
    m_installed = QCoreApplication::installTranslator(this);
}

QString InterfaceTranslator::translate(const char *context, const char *sourceText, const char *, int) const
{
    if (!sourceText || !context)
        return QString();
    // Nothing for a text its context lacks: it then shows as written (or as
    // another translator of that context, a string table, gives it).
    return formIn(m_language, context, sourceText).value_or(QString());
}

QString InterfaceTranslator::textIn(InterfaceLanguage language, const char *context, const char *source)
{
    return formIn(language, context, source).value_or(QString::fromUtf8(source));
}
