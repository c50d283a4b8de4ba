#include "HtmlTables.h"

#include <QList>

namespace content {

namespace {

bool isNameStart(QChar c)
{
    return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'));
}

bool isNameChar(QChar c)
{
    return isNameStart(c) || (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('-') ||
           c == QLatin1Char(':');
}

// The index just past the ">" that ends the tag whose attributes start at
// from, or html.size() when none does. A quoted value after "=" may hold
// ">"; an unclosed quote is no quote (the tag ends at the first ">").
qsizetype tagEnd(const QString &html, qsizetype from)
{
    const qsizetype n = html.size();
    const qsizetype plain = html.indexOf(QLatin1Char('>'), from);
    qsizetype i = from;
    while (i < n) {
        const QChar c = html.at(i);
        if (c == QLatin1Char('>'))
            return i + 1;
        if (c == QLatin1Char('=')) {
            qsizetype j = i + 1;
            while (j < n && html.at(j).isSpace())
                ++j;
            if (j < n && (html.at(j) == QLatin1Char('"') || html.at(j) == QLatin1Char('\''))) {
                const qsizetype close = html.indexOf(html.at(j), j + 1);
                if (close < 0)
                    return plain < 0 ? n : plain + 1;
                i = close + 1;
                continue;
            }
            i = j;
            continue;
        }
        ++i;
    }
    return n;
}

enum class Part { none, table, row, cell, other };

Part partOf(const QString &name)
{
    if (name == QLatin1String("table"))
        return Part::table;
    if (name == QLatin1String("tr"))
        return Part::row;
    if (name == QLatin1String("td") || name == QLatin1String("th"))
        return Part::cell;
    if (name == QLatin1String("thead") || name == QLatin1String("tbody") || name == QLatin1String("tfoot") ||
        name == QLatin1String("caption") || name == QLatin1String("col") || name == QLatin1String("colgroup"))
        return Part::other;
    return Part::none;
}

} // namespace

QString flattenNestedTables(const QString &html, int maxDepth)
{
    // Nothing to do without a table: most answers have none.
    if (!html.contains(QLatin1String("<table"), Qt::CaseInsensitive))
        return html;
    QString out;
    out.reserve(html.size());
    const qsizetype n = html.size();
    int depth = 0;
    // For each flattened table open now: rows and cells of its current row seen.
    struct Flat
    {
        int rows = 0;
        int cells = 0;
    };
    QList<Flat> flat;
    qsizetype i = 0;
    while (i < n) {
        const qsizetype lt = html.indexOf(QLatin1Char('<'), i);
        if (lt < 0) {
            out.append(QStringView(html).mid(i));
            break;
        }
        out.append(QStringView(html).mid(i, lt - i));
        // A closed comment is passed over whole; an unclosed one is read on.
        if (QStringView(html).mid(lt).startsWith(QLatin1String("<!--"))) {
            const qsizetype close = html.indexOf(QLatin1String("-->"), lt + 4);
            if (close >= 0) {
                out.append(QStringView(html).mid(lt, close + 3 - lt));
                i = close + 3;
                continue;
            }
        }
        qsizetype p = lt + 1;
        const bool closing = p < n && html.at(p) == QLatin1Char('/');
        if (closing)
            ++p;
        if (p >= n || !isNameStart(html.at(p))) {
            out.append(QLatin1Char('<'));
            i = lt + 1;
            continue;
        }
        qsizetype nameEnd = p;
        while (nameEnd < n && isNameChar(html.at(nameEnd)))
            ++nameEnd;
        const QString name = html.mid(p, nameEnd - p).toLower();
        const qsizetype end = tagEnd(html, nameEnd);
        const Part part = partOf(name);
        const QStringView tag = QStringView(html).mid(lt, end - lt);
        i = end;
        if (part == Part::none) {
            out.append(tag);
            continue;
        }
        if (part == Part::table) {
            if (!closing) {
                ++depth;
                if (depth <= maxDepth) {
                    out.append(tag);
                } else {
                    // A new line before the table's text, unless at the start of a cell.
                    if (!flat.isEmpty() && flat.last().cells > 0)
                        out.append(QLatin1String("<br>"));
                    flat.append(Flat());
                }
            } else if (depth > maxDepth) {
                flat.removeLast();
                --depth;
                out.append(QLatin1String("<br>"));
            } else {
                // A stray closing tag is left to the layout, which ignores it.
                depth = qMax(0, depth - 1);
                out.append(tag);
            }
            continue;
        }
        if (depth <= maxDepth) {
            out.append(tag);
            continue;
        }
        // A part of a flattened table: its text stays, its structure goes.
        Flat &table = flat.last();
        if (closing || part == Part::other)
            continue;
        if (part == Part::row) {
            if (table.rows++ > 0)
                out.append(QLatin1String("<br>"));
            table.cells = 0;
        } else if (part == Part::cell) {
            if (table.cells++ > 0)
                out.append(QLatin1Char(' '));
        }
    }
    return out;
}

} // namespace content
