#pragma once

#include <QString>

// The proxy client's interface texts. Each is written once, as the source
// the code uses (Chinese or English); the table gives its simplified
// Chinese and English forms, and the traditional Chinese form where it has
// one (otherwise traditional Chinese shows the simplified form), shown by
// the interface language. Texts not in the table show as written.
namespace ProxyTexts {
enum class Language { zhHans, zhHant, en };
void setLanguage(Language language);
Language language();
// Shorthands: English, or simplified Chinese.
void setEnglish(bool english);
bool isEnglish();
QString text(const char *source);
QString text(const QString &source);
} // namespace ProxyTexts
