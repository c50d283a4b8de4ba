#include "TextForms.h"

#include <QHash>
#include <QMutex>

namespace {

struct Entry
{
    QString hans, hant, en;
};

struct Registry
{
    QMutex mutex;
    QHash<QString, Entry> sources;
    QHash<QString, Entry> keys;
};

Registry &registry()
{
    static Registry r;
    return r;
}

QString pick(const Entry &e, const QString &language)
{
    if (language == QLatin1String("en"))
        return e.en;
    if (language == QLatin1String("zh-Hant"))
        return e.hant;
    return e.hans;
}

} // namespace

void TextForms::addSources(std::initializer_list<Source> sources)
{
    QMutexLocker lock(&registry().mutex);
    for (const Source &s : sources)
        registry().sources.insert(QString::fromUtf8(s.source),
                                  {QString::fromUtf8(s.source), QString::fromUtf8(s.hant), QString::fromUtf8(s.en)});
}

void TextForms::addKeys(std::initializer_list<Key> keys)
{
    QMutexLocker lock(&registry().mutex);
    for (const Key &k : keys)
        registry().keys.insert(QString::fromUtf8(k.key),
                               {QString::fromUtf8(k.hans), QString::fromUtf8(k.hant), QString::fromUtf8(k.en)});
}

std::optional<QString> TextForms::source(const QString &language, const QString &source)
{
    QMutexLocker lock(&registry().mutex);
    const auto it = registry().sources.constFind(source);
    if (it == registry().sources.constEnd())
        return std::nullopt;
    return pick(*it, language);
}

std::optional<QString> TextForms::key(const QString &language, const QString &key)
{
    QMutexLocker lock(&registry().mutex);
    const auto it = registry().keys.constFind(key);
    if (it == registry().keys.constEnd())
        return std::nullopt;
    return pick(*it, language);
}
