#pragma once

#include <QTranslator>

#include "MultiLanguageManager.h"

// The client's interface texts in the other languages. The texts are written
// in simplified Chinese, the client's own language, each within the context of
// the page that shows it (Localized::text); this translator gives their
// traditional Chinese and English forms from the text forms of every
// subsystem (TextForms), and sets the language of the keyed string tables
// (LocalizableTable). It stays installed; a text its context does not have
// shows as written, never in another page's form.
class InterfaceTranslator : public QTranslator
{
    Q_OBJECT
public:
    static InterfaceTranslator &shared();
    // Adds every subsystem's text forms (once; any thread). The shared
    // translator does so when it is made.
    static void installTexts();

    // Installs the translator for the language (uninstalls it for simplified
    // Chinese); every widget then gets a language-change event.
    void setLanguage(InterfaceLanguage effective);
    InterfaceLanguage language() const { return m_language; }

    // The text of a context in a given language, whatever is installed
    // (none, or a text the context lacks: the source).
    static QString textIn(InterfaceLanguage language, const char *context, const char *source);

    QString translate(const char *context, const char *sourceText, const char *disambiguation = nullptr,
                      int n = -1) const override;
    bool isEmpty() const override { return false; }

private:
    InterfaceTranslator() = default;
    InterfaceLanguage m_language = InterfaceLanguage::zhHans;
    bool m_installed = false;
};
