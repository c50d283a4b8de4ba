#include "SubstringWatch.h"

namespace {

quint64 edgeKey(int node, char16_t unit) { return (quint64(node) << 16) | unit; }

} // namespace

SubstringWatch::SubstringWatch(const QStringList &needles) : m_fail{0}
{
    std::vector<std::vector<std::pair<char16_t, int>>> children(1);
    for (const QString &needle : needles) {
        int node = 0;
        for (QChar c : needle) {
            const quint64 key = edgeKey(node, c.unicode());
            auto edge = m_edges.constFind(key);
            if (edge == m_edges.cend()) {
                const int fresh = int(m_fail.size());
                m_fail.push_back(0);
                children.emplace_back();
                children[size_t(node)].emplace_back(c.unicode(), fresh);
                edge = m_edges.insert(key, fresh);
            }
            node = *edge;
        }
        m_needle.push_back(node);
    }
    // Breadth first, so every shorter suffix has its link before it is used.
    std::vector<int> queue;
    for (const auto &[unit, child] : children.front())
        queue.push_back(child);
    for (size_t i = 0; i < queue.size(); ++i) {
        const int node = queue[i];
        for (const auto &[unit, child] : children[size_t(node)]) {
            int suffix = m_fail[size_t(node)];
            while (suffix != 0 && next(suffix, unit) < 0)
                suffix = m_fail[size_t(suffix)];
            const int to = next(suffix, unit);
            m_fail[size_t(child)] = to >= 0 ? to : 0;
            queue.push_back(child);
        }
    }
}

int SubstringWatch::next(int node, char16_t unit) const { return m_edges.value(edgeKey(node, unit), -1); }

SubstringWatch::Text SubstringWatch::text() const
{
    Text text;
    text.seen.assign(m_fail.size(), false);
    text.seen[0] = true; // the empty string
    return text;
}

void SubstringWatch::read(Text &text, QStringView more) const
{
    int node = text.state;
    for (QChar c : more) {
        int to = next(node, c.unicode());
        while (to < 0 && node != 0) {
            node = m_fail[size_t(node)];
            to = next(node, c.unicode());
        }
        node = to >= 0 ? to : 0;
        // Every suffix of what was read ends here; a node seen before had
        // all of its suffixes marked then.
        for (int v = node; !text.seen[size_t(v)]; v = m_fail[size_t(v)])
            text.seen[size_t(v)] = true;
    }
    text.state = node;
}

bool SubstringWatch::holds(const Text &text, qsizetype index) const
{
    return text.seen[size_t(m_needle[size_t(index)])];
}
