#pragma once

#include <QString>

// The client's interface texts in the current language.
//
// Texts are written in simplified Chinese, the client's own language; the
// application installs a translator (the shell's) that gives their other
// forms. Without one every text shows as written.
class Localized
{
public:
    // The translation context of the client's own texts.
    static constexpr const char *kContext = "Velto";

    // Texts of the application's string tables by key. A key without a
    // translation is shown as the key itself.
    static QString string(const char *key, const char *table = "Localizable");
    // An interface text, given as its simplified Chinese source.
    static QString text(const char *source);
    // A text that arrives at run time (a message of the client's own or of the
    // service): its other form when the client knows the text, else unchanged.
    static QString text(const QString &source);
};
