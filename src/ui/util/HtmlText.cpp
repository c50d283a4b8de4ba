/*
 * Turns HTML into plain text in one left-to-right scan, without building a tree. Tags move the
 * index and leave a line break or a remembered space; ordinary characters and decoded references
 * go through a white-space filter before they reach the output. The tag handling and that filter
 * share three pieces of state: the output so far, the pending space and the nesting depth of pre.
 */
#include "HtmlText.h"

#include <QHash>
#include <QSet>

#include <cctype>

namespace {

// Names are looked up with their case, so "&AMP;" is not found and stays in the text as typed.
const QHash<QString, char32_t> &namedEntities()
{
    static const QHash<QString, char32_t> entities = {
        {QStringLiteral("amp"), U'&'},     {QStringLiteral("lt"), U'<'},       {QStringLiteral("gt"), U'>'},
        {QStringLiteral("quot"), U'"'},    {QStringLiteral("apos"), U'\''},    {QStringLiteral("nbsp"), 0x00A0},
        {QStringLiteral("copy"), 0x00A9},  {QStringLiteral("reg"), 0x00AE},    {QStringLiteral("trade"), 0x2122},
        {QStringLiteral("hellip"), 0x2026}, {QStringLiteral("mdash"), 0x2014}, {QStringLiteral("ndash"), 0x2013},
        {QStringLiteral("lsquo"), 0x2018}, {QStringLiteral("rsquo"), 0x2019},  {QStringLiteral("ldquo"), 0x201C},
        {QStringLiteral("rdquo"), 0x201D}, {QStringLiteral("middot"), 0x00B7}, {QStringLiteral("bull"), 0x2022},
        {QStringLiteral("yen"), 0x00A5},   {QStringLiteral("times"), 0x00D7},  {QStringLiteral("divide"), 0x00F7},
        {QStringLiteral("deg"), 0x00B0},   {QStringLiteral("laquo"), 0x00AB},  {QStringLiteral("raquo"), 0x00BB},
        {QStringLiteral("euro"), 0x20AC},  {QStringLiteral("pound"), 0x00A3},  {QStringLiteral("cent"), 0x00A2},
        {QStringLiteral("ensp"), 0x2002},  {QStringLiteral("emsp"), 0x2003},   {QStringLiteral("thinsp"), 0x2009},
    };
    return entities;
}

// Holds lower-case names, so the caller must lower the tag name first. Start and end tags both
// count as breaks.
const QSet<QString> &blockElements()
{
    static const QSet<QString> names = {
        QStringLiteral("p"),     QStringLiteral("div"),     QStringLiteral("li"),         QStringLiteral("ul"),
        QStringLiteral("ol"),    QStringLiteral("h1"),      QStringLiteral("h2"),         QStringLiteral("h3"),
        QStringLiteral("h4"),    QStringLiteral("h5"),      QStringLiteral("h6"),         QStringLiteral("tr"),
        QStringLiteral("table"), QStringLiteral("blockquote"), QStringLiteral("pre"),     QStringLiteral("hr"),
        QStringLiteral("dl"),    QStringLiteral("dt"),      QStringLiteral("dd"),         QStringLiteral("section"),
        QStringLiteral("article"), QStringLiteral("header"), QStringLiteral("footer"),    QStringLiteral("body"),
        QStringLiteral("html"),  QStringLiteral("title"),
    };
    return names;
}

// Decodes one character reference starting at s[i] == '&'; returns the number
// of characters consumed (0 when it is no reference) and appends the text.
qsizetype decodeReference(const QString &s, qsizetype i, QString &out)
{
    qsizetype j = i + 1;
    if (j < s.size() && s.at(j) == u'#') {
        ++j;
        int base = 10;
        if (j < s.size() && (s.at(j) == u'x' || s.at(j) == u'X')) {
            base = 16;
            ++j;
        }
        const qsizetype digitsStart = j;
        // Eight digits at most keep the value within 32 bits, whether FFFFFFFF or 99999999;
        // further digits are left as text.
        while (j < s.size() && j - digitsStart < 8
               && (base == 16 ? isxdigit(s.at(j).toLatin1()) != 0 : s.at(j).isDigit() && s.at(j).unicode() < 128))
            ++j;
        if (j == digitsStart)
            return 0;
        bool ok = false;
        uint code = s.mid(digitsStart, j - digitsStart).toUInt(&ok, base);
        // The semicolon is optional for numeric references: "&#65" and "&#65;" both give "A".
        if (j < s.size() && s.at(j) == u';')
            ++j;
        // Zero, surrogates and values beyond Unicode become the replacement character, and the
        // reference still counts as consumed.
        if (!ok || code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            code = 0xFFFD;
        out += QString::fromUcs4(reinterpret_cast<const char32_t *>(&code), 1);
        return j - i;
    }
    const qsizetype nameStart = j;
    // The longest name in the table has 6 letters, so a limit of 10 cuts off none of them.
    while (j < s.size() && j - nameStart < 10 && s.at(j).isLetterOrNumber() && s.at(j).unicode() < 128)
        ++j;
    // Named references need their semicolon, so the "&lt" in "x&lt=2" stays as it is.
    if (j == nameStart || j >= s.size() || s.at(j) != u';')
        return 0;
    const auto it = namedEntities().constFind(s.mid(nameStart, j - nameStart));
    if (it == namedEntities().constEnd())
        return 0;
    const char32_t code = it.value();
    out += QString::fromUcs4(&code, 1);
    // j stands on the semicolon, which is consumed too: "&lt;" gives 3 + 1 = 4.
    return j + 1 - i;
}

} // namespace

QString HtmlText::toPlainText(const QString &html)
{
    QString out;
    bool pendingSpace = false;
    int preDepth = 0;
    // Ends the current line at most once, so nested or neighbouring blocks leave no empty lines:
    // "<div><p>a</p></div><p>b" gives "a", one newline, "b".
    auto lineBreak = [&]() {
        pendingSpace = false;
        while (out.endsWith(u' '))
            out.chop(1);
        if (!out.isEmpty() && !out.endsWith(u'\n'))
            out += u'\n';
    };

    const qsizetype n = html.size();
    qsizetype i = 0;
    while (i < n) {
        const QChar c = html.at(i);
        if (c == u'<') {
            // Comments are tested before the search for ">" because they may contain that
            // character or whole tags. An unclosed comment swallows the rest.
            if (html.mid(i, 4) == QLatin1String("<!--")) {
                const qsizetype end = html.indexOf(QLatin1String("-->"), i + 4);
                i = end < 0 ? n : end + 3;
                continue;
            }
            const qsizetype close = html.indexOf(u'>', i + 1);
            if (close < 0) {
                // A lone "<" is text.
                out += c;
                ++i;
                continue;
            }
            QString tag = html.mid(i + 1, close - i - 1).trimmed();
            const bool endTag = tag.startsWith(u'/');
            if (endTag)
                tag.remove(0, 1);
            qsizetype nameEnd = 0;
            // The name stops at the first other character, so "br/" yields "br" and "p class=x"
            // yields "p".
            while (nameEnd < tag.size() && (tag.at(nameEnd).isLetterOrNumber() || tag.at(nameEnd) == u'-'))
                ++nameEnd;
            const QString name = tag.left(nameEnd).toLower();
            i = close + 1;
            if (name.isEmpty())
                continue; // <!DOCTYPE>, <?xml?> and the like
            // These contents are jumped over unparsed, since script code may hold "<" and "&" that
            // are no markup. Without an end tag the rest of the document is dropped.
            if (!endTag && (name == QLatin1String("script") || name == QLatin1String("style")
                            || name == QLatin1String("head"))) {
                const qsizetype end = html.indexOf(QStringLiteral("</") + name, i, Qt::CaseInsensitive);
                if (end < 0) {
                    i = n;
                } else {
                    const qsizetype endClose = html.indexOf(u'>', end);
                    i = endClose < 0 ? n : endClose + 1;
                }
                continue;
            }
            // Unlike lineBreak, this adds a newline even after another one, so two <br> in a row
            // leave an empty line.
            if (name == QLatin1String("br")) {
                pendingSpace = false;
                while (out.endsWith(u' '))
                    out.chop(1);
                out += u'\n';
                continue;
            }
            // The floor of 0 keeps a stray </pre> from cancelling the next <pre>.
            if (name == QLatin1String("pre"))
                preDepth = qMax(0, preDepth + (endTag ? -1 : 1));
            // Table cells only ask for a space, which keeps a row on one line:
            // "<td>a</td><td>b</td>" gives "a b".
            if (blockElements().contains(name))
                lineBreak();
            else if (name == QLatin1String("td") || name == QLatin1String("th"))
                pendingSpace = !out.isEmpty() && !out.endsWith(u'\n');
            continue;
        }
        QString piece;
        if (c == u'&') {
            const qsizetype used = decodeReference(html, i, piece);
            if (used > 0) {
                i += used;
            } else {
                piece = c;
                ++i;
            }
        } else {
            piece = c;
            ++i;
        }
        for (QChar pc : std::as_const(piece)) {
            // The no-break space is not in this set, so a decoded "&nbsp;" is kept and does not
            // collapse.
            const bool space = pc == u' ' || pc == u'\t' || pc == u'\n' || pc == u'\r' || pc == u'\f';
            if (preDepth > 0) {
                out += pc == u'\r' ? QChar(u'\n') : pc;
                continue;
            }
            if (space) {
                // The space is only remembered here and written before the next visible character;
                // at the start of the output or of a line it is dropped.
                pendingSpace = !out.isEmpty() && !out.endsWith(u'\n');
                continue;
            }
            if (pendingSpace)
                out += u' ';
            pendingSpace = false;
            out += pc;
        }
    }
    // Removes, among others, the newline left by the last closing block tag.
    return out.trimmed();
}
