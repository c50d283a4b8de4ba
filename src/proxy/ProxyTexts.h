#pragma once

#include <QString>

// The proxy client's interface texts. Each is written once, as the source
// the code uses (Chinese or English); the table gives both the Chinese and
// the English form, shown by the interface language. Texts not in the table
// show as written.
namespace ProxyTexts {
void setEnglish(bool english);
bool isEnglish();
QString text(const char *source);
QString text(const QString &source);
} // namespace ProxyTexts
