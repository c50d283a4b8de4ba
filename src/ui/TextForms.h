#pragma once

#include <QString>

#include <initializer_list>
#include <optional>

// Interface texts that the pages of a subsystem bring along, in the other
// languages: by simplified Chinese source text (what Localized::text looks
// up) and by key of the string table "Localizable" (Localized::string). The
// interface translator and the string table consult these after their own
// entries. A subsystem adds its texts once, before its first page is built.
// Thread-safe.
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
    static void addSources(std::initializer_list<Source> sources);
    static void addKeys(std::initializer_list<Key> keys);

    // language: "en", "zh-Hant" or anything else for simplified Chinese.
    static std::optional<QString> source(const QString &language, const QString &source);
    static std::optional<QString> key(const QString &language, const QString &key);
};
