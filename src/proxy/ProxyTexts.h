#pragma once

#include <QString>

// The proxy client's interface texts. Each is written once, as the source
// the code uses (Chinese or English); the table gives its simplified
// Chinese and English forms, and for some a traditional Chinese one, shown
// by the interface language (a text without a traditional form shows its
// simplified one). Texts not in the table show as written.
namespace ProxyTexts {
enum class Language { simplified, traditional, english };
void setLanguage(Language language);
// english, or simplified Chinese.
void setEnglish(bool english);
bool isEnglish();
QString text(const char *source);
QString text(const QString &source);
} // namespace ProxyTexts
