#pragma once

#include <QTranslator>

#include "MultiLanguageManager.h"

// The client's interface texts in the other languages. The texts are written
// in simplified Chinese, the client's own language; this translator gives
// their traditional Chinese and English forms for the contexts "Shell" and
// "Velto" (Localized::text, used by the pages of every subsystem), and sets
// the language of the keyed string table "Localizable" (LocalizableTable). It
// stays installed; texts it does not know show as written.
class InterfaceTranslator : public QTranslator
{
    Q_OBJECT
public:
    static constexpr const char *kContext = "Shell";

    static InterfaceTranslator &shared();

    // Installs the translator for the language (uninstalls it for simplified
    // Chinese); every widget then gets a language-change event.
    void setLanguage(InterfaceLanguage effective);
    InterfaceLanguage language() const { return m_language; }

    // The shell text in the current interface language.
    static QString text(const char *source);
    // The text in a given language, whatever is installed (none: the source).
    static QString textIn(InterfaceLanguage language, const char *source);

    QString translate(const char *context, const char *sourceText, const char *disambiguation = nullptr,
                      int n = -1) const override;
    bool isEmpty() const override { return false; }

private:
    InterfaceTranslator() = default;
    InterfaceLanguage m_language = InterfaceLanguage::zhHans;
    bool m_installed = false;
};
