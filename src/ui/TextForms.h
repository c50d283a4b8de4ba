#pragma once

#include <QString>

#include <initializer_list>
#include <optional>

// The interface texts in the other languages, each within its translation
// context: the page (or table) that shows it. The same simplified Chinese
// text may read differently on two pages, and a text one page lacks never
// takes another page's form. Source texts are what Localized::text looks up
// (with its context); keys are those of a page's own string table
// (Localized::string with that table). The interface translator and the
// string tables consult these. A subsystem adds its texts once, before its
// first page is built. The contexts and texts given are kept, not copied:
// they are string literals, alive for the whole run. Thread-safe.
class TextForms
{
public:
    struct Source
    {
        const char *source; // simplified Chinese
        const char *hant;
        const char *en;
    };
    struct Key
    {
        const char *key;
        const char *hans;
        const char *hant;
        const char *en;
    };
    static void addSources(const char *context, std::initializer_list<Source> sources);
    static void addKeys(const char *table, std::initializer_list<Key> keys);

    // language: "en", "zh-Hant" or anything else for simplified Chinese.
    // Nothing when the context does not have the text.
    static std::optional<QString> source(const QString &language, const char *context, const QString &source);
    static std::optional<QString> key(const QString &language, const char *table, const QString &key);
};
