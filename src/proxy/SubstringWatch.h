#pragma once

#include <QHash>
#include <QStringList>
#include <QStringView>

#include <vector>

// Which of a fixed set of strings occur in texts that only ever grow. Each
// text is read once, piece by piece as it grows, whatever the number of
// strings (an Aho-Corasick automaton over UTF-16 units); asking whether a
// string occurs costs nothing. What QString::contains would answer for the
// whole text at that moment:
//
//   SubstringWatch watch({"ab", "b$"});
//   SubstringWatch::Text text = watch.text();
//   watch.read(text, u"xa");    // holds(text, 0): false
//   watch.read(text, u"b$\n");  // holds(text, 0) and holds(text, 1): true
//
// Not thread-safe; a Text belongs to the watch that made it.
class SubstringWatch
{
public:
    explicit SubstringWatch(const QStringList &needles);

    class Text
    {
        friend class SubstringWatch;
        int state = 0;
        std::vector<bool> seen; // per node: its string occurs
    };
    Text text() const;
    void read(Text &text, QStringView more) const;
    // True when needle `index` (of the list given) occurs in the text read so far.
    bool holds(const Text &text, qsizetype index) const;

private:
    int next(int node, char16_t unit) const;
    QHash<quint64, int> m_edges; // (node << 16 | unit) -> node
    std::vector<int> m_fail;     // per node: the node of its longest proper suffix
    std::vector<int> m_needle;   // per needle: its node
};
