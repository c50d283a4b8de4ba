#pragma once

#include <QStringView>

#include <algorithm>

// Checks of short machine texts (names, ids, version numbers) by ASCII
// character class, without a regular expression engine.
constexpr bool isAsciiDigit(char16_t c)
{
    return c >= u'0' && c <= u'9';
}

constexpr bool isAsciiLetterOrDigit(char16_t c)
{
    return isAsciiDigit(c) || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

// Every character of text passes test (true for an empty text).
template <typename Test>
bool allCharacters(QStringView text, Test test)
{
    return std::all_of(text.begin(), text.end(), [&](QChar c) { return test(c.unicode()); });
}
