/*
 * Keeps attributes as a list of clipped runs and settles overlaps only on reading, when
 * attributesAt merges the runs in the order added.
 */
#include "AttributedString.h"

void AttributedString::addAttributes(const QVariantMap &attributes, qsizetype start, qsizetype length)
{
    const qsizetype begin = qBound<qsizetype>(0, start, m_text.size());
    // In a text of 5, start -2 with length 5 covers 0 to 3.
    const qsizetype end = qBound<qsizetype>(begin, start + length, m_text.size());
    if (end == begin || attributes.isEmpty())
        return;
    m_runs.append(Run{begin, end - begin, attributes});
}

QVariantMap AttributedString::attributesAt(qsizetype index) const
{
    QVariantMap merged;
    for (const Run &run : m_runs) {
        if (index >= run.start && index < run.start + run.length) {
            for (auto it = run.attributes.cbegin(); it != run.attributes.cend(); ++it)
                merged.insert(it.key(), it.value());
        }
    }
    return merged;
}

AttributedString attributedString(const QList<QPair<QString, QVariantMap>> &parts)
{
    QString joined;
    for (const auto &part : parts)
        joined += part.first;
    AttributedString out(joined);
    for (const auto &part : parts) {
        if (part.first.isEmpty())
            continue;
        // Parts "ab" and "b" join to "abb", so the second part's run starts at 1.
        const qsizetype at = joined.indexOf(part.first);
        if (at >= 0)
            out.addAttributes(part.second, at, part.first.size());
    }
    return out;
}
