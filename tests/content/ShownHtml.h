#pragma once

// What a text document shows of HTML, read back from the document: its text,
// the text of its links and of its bold runs, how deep its tables stand.

#include <QStringList>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextTable>

#include <algorithm>

namespace contenttest {

inline QString repeat(const QString &unit, int times)
{
    QString out;
    for (int i = 0; i < times; ++i)
        out += unit;
    return out;
}

// How deep tables stand in each other in the document.
inline int tableDepth(const QTextFrame *frame)
{
    int deepest = 0;
    for (const QTextFrame *child : frame->childFrames())
        deepest = std::max(deepest, tableDepth(child) + (qobject_cast<const QTextTable *>(child) ? 1 : 0));
    return deepest;
}

struct Shown
{
    QString text;   // the plain text, blanks and line breaks as single spaces
    QString linked; // the text of every link, in order
    QString bold;   // the bold text, in order
    QStringList hrefs;
    int tables = 0; // how deep tables stand
};

inline Shown shownBy(const QTextDocument *document)
{
    Shown s;
    s.text = document->toPlainText().replace(QChar(0x2028), QLatin1Char(' ')).simplified();
    s.tables = tableDepth(document->rootFrame());
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next())
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat format = it.fragment().charFormat();
            if (format.isAnchor() && !format.anchorHref().isEmpty()) {
                s.linked += it.fragment().text();
                if (!s.hrefs.contains(format.anchorHref()))
                    s.hrefs << format.anchorHref();
            }
            if (format.fontWeight() >= QFont::Bold)
                s.bold += it.fragment().text();
        }
    return s;
}

// True when the words stand in the text in this order.
inline bool inOrder(const QString &text, const QStringList &words)
{
    qsizetype at = 0;
    for (const QString &word : words) {
        at = text.indexOf(word, at);
        if (at < 0)
            return false;
        at += word.size();
    }
    return true;
}

} // namespace contenttest
