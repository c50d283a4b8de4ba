#include "TextForms.h"

#include <QMutex>

#include <string_view>
#include <unordered_map>

namespace {

// The texts are the callers' string literals: the registry keeps pointers to
// them and makes a QString only for a text that is asked for, so the
// hundreds of texts of every page cost no copies while nobody reads them.
struct Entry
{
    const char *hans;
    const char *hant;
    const char *en;
};

// Entries by context and text.
using Page = std::unordered_map<std::string_view, Entry>;
using Contexts = std::unordered_map<std::string_view, Page>;

struct Registry
{
    QMutex mutex;
    Contexts sources;
    Contexts keys;
};

Registry &registry()
{
    static Registry r;
    return r;
}

QString pick(const Entry &e, const QString &language)
{
    if (language == QLatin1String("en"))
        return QString::fromUtf8(e.en);
    if (language == QLatin1String("zh-Hant"))
        return QString::fromUtf8(e.hant);
    return QString::fromUtf8(e.hans);
}

std::optional<QString> find(const Contexts &contexts, const QString &language, const char *context, const QString &text)
{
    const auto page = contexts.find(std::string_view(context));
    if (page == contexts.end())
        return std::nullopt;
    const QByteArray utf8 = text.toUtf8();
    const auto it = page->second.find(std::string_view(utf8.constData(), size_t(utf8.size())));
    if (it == page->second.end())
        return std::nullopt;
    return pick(it->second, language);
}

} // namespace

void TextForms::addSources(const char *context, std::initializer_list<Source> sources)
{
    QMutexLocker lock(&registry().mutex);
    Page &page = registry().sources[std::string_view(context)];
    for (const Source &s : sources)
        page.insert_or_assign(std::string_view(s.source), Entry{s.source, s.hant, s.en});
}

void TextForms::addKeys(const char *table, std::initializer_list<Key> keys)
{
    QMutexLocker lock(&registry().mutex);
    Page &page = registry().keys[std::string_view(table)];
    for (const Key &k : keys)
        page.insert_or_assign(std::string_view(k.key), Entry{k.hans, k.hant, k.en});
}

std::optional<QString> TextForms::source(const QString &language, const char *context, const QString &source)
{
    QMutexLocker lock(&registry().mutex);
    return find(registry().sources, language, context, source);
}

std::optional<QString> TextForms::key(const QString &language, const char *table, const QString &key)
{
    QMutexLocker lock(&registry().mutex);
    return find(registry().keys, language, table, key);
}
