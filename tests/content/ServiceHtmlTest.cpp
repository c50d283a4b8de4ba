// The service's HTML as the text view is given it: read as a browser reads
// it, written back well formed within the view's means, row by row; and what
// the view then makes of it (its text, its tables, its links), read back from
// a text document.

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QTextDocument>

#include <algorithm>

#include "ServiceHtml.h"
#include "ShownHtml.h"

using content::ServiceHtml;
using namespace contenttest;

namespace {

// Tables standing in each other, each cell holding "层<n> " before the next.
QString nested(int depth, const QString &open = QStringLiteral("<table><tr><td>"),
               const QString &close = QStringLiteral("</td></tr></table>"))
{
    // nested(2) gives "<table><tr><td>层1 <table><tr><td>层2
    // 最深处</td></tr></table></td></tr></table>". An empty close leaves all the levels open, for the
    // rows about unclosed tables.
    QString html;
    for (int i = 1; i <= depth; ++i)
        html += open + QStringLiteral("层%1 ").arg(i);
    html += QStringLiteral("最深处");
    return html + repeat(close, depth);
}

// The words nested() puts in the text for the same depth, in reading order, with the innermost
// text last.
QStringList levels(int depth)
{
    QStringList words;
    for (int i = 1; i <= depth; ++i)
        words << QStringLiteral("层%1").arg(i);
    return words << QStringLiteral("最深处");
}

// What the text view shows of the written HTML.
Shown show(const QString &written)
{
    // No widget is needed: a QTextBrowser reads its HTML through a QTextDocument too, so the
    // document alone tells what the view would build.
    QTextDocument document;
    document.setHtml(written);
    return shownBy(&document);
}

// How the written HTML nests: elements, lists and quotes, tables. Read from
// our own output, whose attribute values never hold "<" or ">".
struct Nesting
{
    // The first three are depths, the most open at one time. The last is a total: the opening tags
    // in the whole text.
    int elements = 0, indents = 0, tables = 0, tags = 0;
};

// Keeps a running depth in now and the highest values reached in deepest. For
// "<ul><li>一</li></ul>" the result is elements 2, indents 1, tables 0 and tags 2.
Nesting nestingOf(const QString &written)
{
    // Group 1 is the slash of a closing tag and group 2 the name, with digits allowed for h1 to
    // h6. Names are matched in lower case because the writer puts them out that way, and escaped
    // text such as "&lt;b&gt;" does not match.
    static const QRegularExpression tag(QStringLiteral("<(/?)([a-z0-9]+)[^<>]*>"));
    // Elements that have no closing tag. Counted as levels, each would push the depth up by one
    // for good, and the balance check at the end would fail.
    static const QStringList voids{QStringLiteral("br"), QStringLiteral("hr"), QStringLiteral("img")};
    Nesting deepest, now;
    for (auto it = tag.globalMatch(written); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        const QString name = m.captured(2);
        const bool closing = !m.captured(1).isEmpty();
        const int step = closing ? -1 : 1;
        // Counted before void elements are skipped, so that line breaks, rules and pictures weigh
        // on the element budget as well.
        if (!closing)
            ++deepest.tags;
        if (voids.contains(name))
            continue;
        now.elements += step;
        if (name == QLatin1String("ul") || name == QLatin1String("ol") || name == QLatin1String("blockquote"))
            now.indents += step;
        if (name == QLatin1String("table"))
            now.tables += step;
        deepest.elements = std::max(deepest.elements, now.elements);
        deepest.indents = std::max(deepest.indents, now.indents);
        deepest.tables = std::max(deepest.tables, now.tables);
    }
    // An EXPECT, because a gtest ASSERT can only stand in a function that returns void. The check
    // runs with each call, so the tests that only ask for depths also find out about elements left
    // open.
    EXPECT_EQ(now.elements, 0) << "every element is closed";
    return deepest;
}

} // namespace

// HTML already written the way the view reads it comes back as it was.
TEST(ServiceHtml, HtmlInTheViewsOwnFormComesBackAsItWas)
{
    // These rows fix the form the writer has to put out: lower-case names, quoted values, "; "
    // between style properties, no slash in void tags, and only the escapes needed. The last one
    // holds five tables in each other, the deepest that still stay tables.
    const char *const rows[] = {
        "",
        "纯文本答案",
        "<p>答案 <b>粗</b> a &lt; b &amp; c &gt; d</p>",
        "<h1 align=\"center\">题</h1><p style=\"color:#ff0000; font-size:14px\">红</p>",
        "<ul type=\"square\"><li>一</li><li>二<ol type=\"A\"><li>三</li></ol></li></ul>",
        "<table border=\"1\" cellpadding=\"2\" width=\"100%\"><tr><th>头</th><td colspan=\"2\" "
        "bgcolor=\"#ffff00\">格</td></tr></table>",
        "<a href=\"https://www.example.com/?a=1&amp;b=2\">链接</a><br><img src=\"https://www.example.com/a.png\" "
        "width=\"20\" height=\"30\"><hr>",
        "<pre>  一\n  二</pre>",
        "<div align=\"right\"><font color=\"#00ff00\" size=\"+1\" face=\"Arial\">字</font><span "
        "style=\"font-weight:bold\">粗</span></div>",
        "<blockquote>引<sub>下</sub><sup>上</sup><s>删</s><code>码</code>"
        "<i>斜</i><em>强</em><strong>重</strong><u>线</u></blockquote>",
        "<table><tr><td>层1 <table><tr><td>层2 <table><tr><td>层3 <table><tr><td>层4 <table><tr><td>层5 "
        "最深处</td></tr></table></td></tr></table></td></tr></table></td></tr></table></td></tr></table>",
    };
    // The same string serves as input and as expected output, so writing HTML that was already
    // written changes nothing.
    for (const char *row : rows) {
        SCOPED_TRACE(row);
        EXPECT_EQ(ServiceHtml::write(QString::fromUtf8(row)), QString::fromUtf8(row));
    }
}

// Whatever the spelling, the view reads what the parser built: no table the
// view would build on its own, no cell outside a table, text that is no tag
// shown as text, entities decoded once.
TEST(ServiceHtml, EachSpellingIsReadAsABrowserReadsIt)
{
    struct Row
    {
        const char *name;
        QString html;
        QString written;
    };
    // Some readings explain the rest. A tag needs a letter right after "<", so "< table>" and a
    // quoted name are text and come back escaped. Entities are not decoded in tag names, so
    // "<t&#97;ble>" is an unknown element that vanishes and leaves its text. A cell without a
    // table is dropped the same way. Bold and italic left open at "</p>" are closed there and
    // opened again for the text that follows.
    const Row rows[] = {
        {"upper case and bare values", QStringLiteral("<TABLE BORDER=1><TR><TD>格"),
         QStringLiteral("<table border=\"1\"><tr><td>格</td></tr></table>")},
        {"a blank after <", QStringLiteral("< table><tr><td>格"), QStringLiteral("&lt; table&gt;格")},
        {"an entity in the tag name", QStringLiteral("<t&#97;ble><tr><td>格"), QStringLiteral("格")},
        {"a quoted name", QStringLiteral("<\"table\"><tr><td>格"), QStringLiteral("&lt;\"table\"&gt;格")},
        {"a stray cell", QStringLiteral("前<td></tr>后"), QStringLiteral("前后")},
        {"stray cells thirty times", repeat(QStringLiteral("<td></tr>"), 30) + QStringLiteral("后"),
         QStringLiteral("后")},
        {"a table directly in a table", QStringLiteral("<table><table><tr><td>格</td></tr></table></table>后"),
         QStringLiteral("<table><tr><td>格</td></tr></table>后")},
        {"text directly in a table goes before it", QStringLiteral("<table>前<tr><td>格</td></tr></table>"),
         QStringLiteral("前<table><tr><td>格</td></tr></table>")},
        {"a comment", QStringLiteral("<p>前<!-- <table><tr><td> -->后</p>"), QStringLiteral("<p>前后</p>")},
        {"an unclosed comment", QStringLiteral("<p>前<!-- <table><tr><td>"), QStringLiteral("<p>前</p>")},
        {"CDATA", QStringLiteral("前<![CDATA[甲]]>后"), QStringLiteral("前后")},
        {"CDATA ends at the first >", QStringLiteral("前<![CDATA[<td>]]>后"), QStringLiteral("前]]&gt;后")},
        {"a quoted > in attributes", QStringLiteral("<table><tr><td title=\"a>b\" class='x>y'>格</td></tr></table>"),
         QStringLiteral("<table><tr><td>格</td></tr></table>")},
        {"entities decoded once", QStringLiteral("&amp;lt;b&amp;gt; &lt;i&gt;&nbsp;&#x4e2d;&copy"),
         QStringLiteral("&amp;lt;b&amp;gt; &lt;i&gt;\u00a0中©")},
        {"script, style, template and head elements leave nothing",
         QStringLiteral(
             "<script>x()</script><style>p{}</style><template>t</template><title>T</title><noscript>n</noscript>答"),
         QStringLiteral("答")},
        {"misnested formatting closed where a browser closes it", QStringLiteral("<p><b>粗<i>斜</p>后"),
         QStringLiteral("<p><b>粗<i>斜</i></b></p><b><i>后</i></b>")},
        {"an unclosed link ends with its cell",
         QStringLiteral("<table><tr><td><a href=\"https://in.example/\">内</td><td>旁</td></tr></table>外"),
         QStringLiteral("<table><tr><td><a href=\"https://in.example/\">内</a></td><td>旁</td></tr></table>外")},
        {"other blocks become divs", QStringLiteral("<section>甲</section>乙<dl><dt>丙<dd>丁</dl><center>戊</center>"),
         QStringLiteral("<div>甲</div><br>乙<div><div>丙</div><div>丁</div></div><div align=\"center\">戊</div>")},
        {"strike and del strike through", QStringLiteral("<del>甲</del><strike>乙</strike>"),
         QStringLiteral("<s>甲</s><s>乙</s>")},
        {"a caption before its table",
         QStringLiteral("<table><tr><td>格</td></tr><caption>题</caption></table><h1>H1</h1>"),
         QStringLiteral("<div align=\"center\">题</div><table><tr><td>格</td></tr></table><h1>H1</h1>")},
        {"a list item outside a list", QStringLiteral("前<li>项"), QStringLiteral("前<div>项</div>")},
        {"the line break a preformatted block drops", QStringLiteral("<pre>\n\n一</pre>"),
         QStringLiteral("<pre>\n\n一</pre>")},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // The whole output is compared and not just the visible text, so a stray tag or an entity
        // decoded twice shows up as well.
        EXPECT_EQ(ServiceHtml::write(row.html), row.written);
    }
}

// Thirty tables in each other, in every spelling a text view would take for
// a table: no more than five stand in each other, every level's text shows
// in order on lines of its own.
TEST(ServiceHtml, TablesDeeperThanTheLimitAreWrittenAsBlocks)
{
    const int max = ServiceHtml::kMaxTableDepth;
    // depth is what the text view itself has to build from the output. It is 0 for the spellings
    // that make no table with a cell, though their words still have to show.
    struct Row
    {
        const char *name;
        QString html;
        int depth; // of the tables the view builds
        QStringList words;
    };
    // Two rows differ in more than spelling. After an unclosed quote the attribute value runs on
    // to the quote of the next level, so level 1's text and the next level's tags are swallowed,
    // level 2 shows, level 3 is swallowed, and so on. An unclosed comment takes in all that
    // follows it, so of nested(2) and the thirty tables after it two tables remain.
    const Row rows[] = {
        {"shallow", nested(3), 3, levels(3)},
        {"at the limit", nested(max), max, levels(max)},
        {"deep", nested(30), max, levels(30)},
        {"upper case", nested(30, QStringLiteral("<TABLE border=1><TR><TD>"), QStringLiteral("</TD></TR></TABLE>")),
         max, levels(30)},
        {"quoted > in a cell's attribute", nested(30, QStringLiteral("<table><tr><td title=\"a>b\" class='x>y'>")), max,
         levels(30)},
        // Every other level's tags are the value of the one before.
        {"an unclosed quote",
         nested(30, QStringLiteral("<table><tr><td title=\"open>")),
         max,
         {QStringLiteral("层2"), QStringLiteral("层4"), QStringLiteral("最深处")}},
        {"unclosed tables", nested(30, QStringLiteral("<table><tr><td>"), QString()), max, levels(30)},
        {"header cells", nested(30, QStringLiteral("<table><tr><th>"), QStringLiteral("</th></tr></table>")), max,
         levels(30)},
        {"stray closing tags first", QStringLiteral("</table></td>") + nested(30), max, levels(30)},
        {"tables in a comment", QStringLiteral("<!-- <table><tr><td><table> -->") + nested(max), max, levels(max)},
        {"an unclosed comment", nested(2) + QStringLiteral("<!-- ") + nested(30), 2, levels(2)},
        {"a blank after <", nested(30, QStringLiteral("< table><tr><td>")), 0, levels(30)},
        {"an entity in the name", nested(30, QStringLiteral("<t&#97;ble><tr><td>")), 0, levels(30)},
        {"a quoted name", nested(30, QStringLiteral("<\"table\"><tr><td>")), 0, levels(30)},
        {"cells without tables", nested(30, QStringLiteral("<td>"), QStringLiteral("</td></tr>")), 0, levels(30)},
        {"tables directly in tables", nested(30, QStringLiteral("<table>"), QStringLiteral("</table>")), 0, levels(30)},
        {"tables directly in rows", nested(30, QStringLiteral("<table><tr>"), QStringLiteral("</tr></table>")), 0,
         levels(30)},
        {"cells of tables in rows", nested(30, QStringLiteral("<tr><td><table>"), QStringLiteral("</table></td></tr>")),
         max, levels(30)},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const QString written = ServiceHtml::write(row.html);
        const Shown shown = show(written);
        // The depth is taken from the view's own document and the next check from the written
        // tags, so a table the view would make up by itself is caught even where the output looks
        // right.
        EXPECT_EQ(shown.tables, row.depth) << written.toStdString();
        EXPECT_LE(nestingOf(written).tables, max);
        // Levels past the limit lose their table, never their text: all thirty labels and the
        // innermost text are looked for in order.
        EXPECT_TRUE(inOrder(shown.text, row.words)) << shown.text.toStdString();
    }
}

TEST(ServiceHtml, ATableWrittenAsBlocksKeepsEachCellOnALineAndItsHeadersBold)
{
    // Opens as many tables as are allowed, so the one added below is the first past the limit and
    // is written as blocks. The outer ones are left unclosed on purpose; the parser ends them.
    QString html = repeat(QStringLiteral("<table><tr><td>"), ServiceHtml::kMaxTableDepth);
    html += QStringLiteral(
        "<table><caption>题</caption><tr><td>a</td><td>b</td></tr><tr><th>c</th><td>d</td></tr></table>");
    QTextDocument document;
    document.setHtml(ServiceHtml::write(html));
    // Caption, then the cells row by row, each on a line of its own. Without the line breaks the
    // five texts would run together as "题abcd".
    EXPECT_TRUE(document.toPlainText().contains(QStringLiteral("题\na\nb\nc\nd")))
        << document.toPlainText().toStdString();
    // The whole of the bold text has to be "c", so the header cell keeps its look as a block and
    // neither the caption nor the plain cells pick it up.
    EXPECT_EQ(show(ServiceHtml::write(html)).bold, QStringLiteral("c"));
}

// An element left open inside a cell ends with its cell, whether the cell is
// written as a cell or as a block: nothing of it reaches the text outside.
TEST(ServiceHtml, WhatACellLeavesOpenEndsWithTheCell)
{
    // Eight levels are more than the limit of tables in each other, so what stands in the
    // innermost cell is tested in a cell written as a block. The first row covers a cell that
    // stays a cell.
    const QString deep = repeat(QStringLiteral("<table><tr><td>外 "), 8);
    const QString close = repeat(QStringLiteral("</td></tr></table>"), 8);
    struct Row
    {
        const char *name;
        QString html;
        QString linked;
        QString bold;
    };
    // The last row leaves bold empty, so it is not compared there: header cells are bold by
    // themselves, and the text around the link would count as well as the part in <b>.
    const Row rows[] = {
        {"an unclosed link in a cell",
         QStringLiteral("<table><tr><td><a href=\"https://in.example/\">内链</td><td>旁</td></tr></table>尾"),
         QStringLiteral("内链"), QString()},
        {"an unclosed link in a deep cell",
         deep + QStringLiteral("<a href=\"https://in.example/\">内链") + close + QStringLiteral("尾"),
         QStringLiteral("内链"), QString()},
        {"an unclosed bold in a deep cell", deep + QStringLiteral("<b>粗") + close + QStringLiteral("尾"), QString(),
         QStringLiteral("粗")},
        {"a link and bold left open in a deep header cell",
         repeat(QStringLiteral("<table><tr><th>外 "), 8) + QStringLiteral("<a href=\"https://in.example/\">内链<b>粗") +
             repeat(QStringLiteral("</th></tr></table>"), 8) + QStringLiteral("尾"),
         QStringLiteral("内链粗"), QString()},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const Shown shown = show(ServiceHtml::write(row.html));
        // The text has to match exactly. If the link ran on past its cell, "尾" or the neighbouring
        // "旁" would be part of it.
        EXPECT_EQ(shown.linked, row.linked);
        if (!row.linked.isEmpty()) {
            EXPECT_EQ(shown.hrefs, QStringList{QStringLiteral("https://in.example/")});
        }
        if (!row.bold.isEmpty()) {
            EXPECT_EQ(shown.bold, row.bold);
        }
        // The closing word has to be there and has to be last. Together with the exact link and
        // bold texts this shows that it stands outside both.
        EXPECT_TRUE(shown.text.endsWith(QStringLiteral("尾"))) << shown.text.toStdString();
    }
}

// Attributes and styles keep only what the view reads, and only values that
// read safely; addresses stay text for the view to judge.
TEST(ServiceHtml, AttributesAndStylesKeepOnlySafeValues)
{
    struct Row
    {
        const char *html;
        const char *written;
    };
    // Values are brought to one form or dropped: "red" becomes #ff0000, #ff0 becomes #ffff00,
    // "30px" becomes 30 and 80.5% becomes 80%. A colspan of 999 is cut to 32, but a border of 99
    // or a width of 150% is left out altogether. A span or font with no attribute left is not
    // written, only its text, and neither is a link without an address or a picture without a
    // source.
    const Row rows[] = {
        {"<p style=\"color: rgb(255, 0, 0); font-size:14px; background-image:url(file:///etc/passwd); "
         "font-family:&quot;Microsoft YaHei&quot;, sans-serif; text-align:center !important; "
         "margin-left:9999px\">s</p>",
         "<p style=\"color:#ff0000; font-size:14px; font-family:'Microsoft YaHei', sans-serif; "
         "text-align:center\">s</p>"},
        {"<span style=\"font-size:3em; color:expression(alert(1)); font-weight:bolder\">s</span>", "s"},
        {"<span style=\"color:red;background-color:transparent;text-decoration:underline line-through\">s</span>",
         "<span style=\"color:#ff0000; text-decoration:underline line-through\">s</span>"},
        {"<font color=\"javascript:x\" size=\"99\" face=\"a;b{}\">f</font>", "f"},
        {"<div align=\"middle\" onclick=\"x()\" class=\"c\">d</div>", "<div>d</div>"},
        {"<img src=\"http://a/b.png\" width=\"20\" height=\"30px\" onerror=\"alert(1)\"><img src=\"\"><img "
         "width=\"9\">",
         "<img src=\"http://a/b.png\" width=\"20\" height=\"30\">"},
        {"<img src=\"file:///dev/zero\" width=\"99999\">", "<img src=\"file:///dev/zero\">"},
        {"<a href=\"java&#x0A;script:alert(1)\">j</a><a href=\" https://x.example/?a=1&amp;b=&quot;2&quot; "
         "\">q</a><a>n</a>",
         "<a href=\"javascript:alert(1)\">j</a><a href=\"https://x.example/?a=1&amp;b=&quot;2&quot;\">q</a>n"},
        {"<a href=\"https://x.example/&quot;&gt;&lt;b&gt;\">q</a>",
         "<a href=\"https://x.example/&quot;&gt;&lt;b&gt;\">q</a>"},
        {"<table border=\"99\" cellpadding=\"999\" width=\"150%\" bgcolor=\"#ff0\" align=\"justify\"><tr "
         "valign=\"top\" "
         "bgcolor=\"url(x)\"><td colspan=\"999\" rowspan=\"99\" width=\"50%\">c</td></tr></table>",
         "<table bgcolor=\"#ffff00\"><tr valign=\"top\"><td width=\"50%\" colspan=\"32\">c</td></tr></table>"},
        {"<table width=\"80.5%\" border=\"1px\"><tr><td width=\"120.5\">c</td></tr></table>",
         "<table border=\"1\" width=\"80%\"><tr><td width=\"120\">c</td></tr></table>"},
        {"<ol type=\"x\"><li>a</li></ol><ul type=\"none\"><li>b</li></ul>", "<ol><li>a</li></ol><ul><li>b</li></ul>"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.html);
        // Compared as whole strings, which also fixes the order of the attributes and leaves no
        // room for one that should have been dropped, such as onclick or onerror.
        EXPECT_EQ(ServiceHtml::write(QString::fromUtf8(row.html)), QString::fromUtf8(row.written));
    }
}

// Elements of every kind nested two hundred deep: what is written nests no
// deeper than the limits, and every word still shows, in order.
TEST(ServiceHtml, NestingIsBoundedWhateverTheElements)
{
    // One repeating unit. open and close have to mirror each other, since the test puts 200 opens
    // before 200 closes.
    struct Row
    {
        const char *name;
        const char *open;
        const char *close;
        int link = 0; // a link keeps one more level
    };
    // The rows with several elements per level reach the limits by different ways: <b><i><u> opens
    // 600 elements in 200 levels, and the mixed row runs up lists, quotes and tables at the same
    // time, so that no single limit can stand in for the others.
    const Row rows[] = {
        {"divs", "<div>", "</div>"},
        {"paragraphs in divs", "<div><p>", "</p></div>"},
        {"lists", "<ul><li>", "</li></ul>"},
        {"numbered lists", "<ol><li>", "</li></ol>"},
        {"quotes", "<blockquote>", "</blockquote>"},
        {"styled spans", "<span style=\"color:#ff0000\">", "</span>"},
        {"bold, italic and underline", "<b><i><u>", "</u></i></b>"},
        {"fonts", "<font size=\"+1\">", "</font>"},
        {"headings in divs", "<div><h2>", "</h2></div>"},
        {"preformatted blocks", "<pre>", "</pre>"},
        {"tables", "<table><tr><td>", "</td></tr></table>"},
        {"sections", "<section>", "</section>"},
        {"unknown elements", "<x-y>", "</x-y>"},
        {"lists, quotes and tables", "<ul><li><blockquote><table><tr><td>",
         "</td></tr></table></blockquote></li></ul>"},
        {"links in cells", "<table><tr><td><a href=\"https://a.example/\">", "</a></td></tr></table>", 1},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        QString html;
        QStringList words;
        for (int i = 0; i < 200; ++i) {
            // Each level has a word of its own, ended by a blank, so a level that loses its text
            // or changes places is noticed.
            html += QString::fromUtf8(row.open) + QStringLiteral("w%1 ").arg(i);
            words << QStringLiteral("w%1").arg(i);
        }
        html += repeat(QString::fromUtf8(row.close), 200);
        const QString written = ServiceHtml::write(html);
        const Nesting nesting = nestingOf(written);
        // The three limits are checked apart, because tables and indents have tighter bounds of
        // their own within the total depth. Only the row with links is allowed the extra level.
        EXPECT_LE(nesting.elements, ServiceHtml::kMaxDepth + row.link);
        EXPECT_LE(nesting.indents, ServiceHtml::kMaxIndentDepth);
        EXPECT_LE(nesting.tables, ServiceHtml::kMaxTableDepth);
        const Shown shown = show(written);
        // Only the first 400 characters go into the failure message, since the full text holds 200
        // words.
        EXPECT_TRUE(inOrder(shown.text, words)) << shown.text.left(400).toStdString();
        // "w1" followed directly by "w" can only come from "w1w2" with the break between two
        // levels lost. "w10" and its like do not match, as a digit follows the 1 there.
        EXPECT_FALSE(shown.text.contains(QStringLiteral("w1w"))) << "words glued";
    }
}

// Fragments far larger than any answer: what is written stays within its
// budgets and starts with the fragment's own beginning.
TEST(ServiceHtml, LargeFragmentsAreWrittenWithinTheirBudgets)
{
    // An HTML parser reopens unclosed formatting in each new paragraph, but keeps no more than
    // three identical elements for that. The number in x makes each <b> different, so all 1400 are
    // kept, and 1400 paragraphs would ask for 1,960,000 copies.
    QString storm = QStringLiteral("<p>");
    for (int i = 0; i < 1400; ++i)
        storm += QStringLiteral("<b x=%1>").arg(i);
    storm += repeat(QStringLiteral("</p><p>x"), 1400);
    // One table of 2000 rows with a single cell each. It is not deep at all, so it tests the bound
    // on the number of cells and not the one on nesting.
    QString manyCells = QStringLiteral("<table>");
    for (int i = 0; i < 2000; ++i)
        manyCells += QStringLiteral("<tr><td>r%1</td></tr>").arg(i);
    manyCells += QStringLiteral("</table>");
    struct Row
    {
        const char *name;
        QString html;
        QString begins;
    };
    // Each row strains one budget. The two tables with too many cells come out as blocks, with one
    // div each for table, row and cell. The long link would put more than 1000 characters into
    // each of 7000 paragraphs if copied without bound, and the long attribute 60,000 characters
    // into each of 2000. In the last two rows the parser gives up, so the tags themselves show as
    // escaped text.
    const Row rows[] = {
        {"much text", QStringLiteral("开头") + repeat(QStringLiteral("很长的答案 "), 40000), QStringLiteral("开头")},
        {"many list items",
         QStringLiteral("<ul>") + repeat(QStringLiteral("<li>项</li>"), 20000) + QStringLiteral("</ul>"),
         QStringLiteral("<ul><li>项</li>")},
        {"many line breaks", QStringLiteral("行") + repeat(QStringLiteral("<br>"), 30000), QStringLiteral("行<br>")},
        {"many preformatted lines", QStringLiteral("<pre>行") + repeat(QStringLiteral("\n"), 60000),
         QStringLiteral("<pre>行\n")},
        {"many pictures", repeat(QStringLiteral("<img src=\"http://a/b.png\">"), 5000),
         QStringLiteral("<img src=\"http://a/b.png\">")},
        {"many cells", manyCells, QStringLiteral("<div><div><div>r0</div></div>")},
        {"a wide table", QStringLiteral("<table><tr>") + repeat(QStringLiteral("<td>c</td>"), 100),
         QStringLiteral("<div><div><div>c")},
        {"deep divs of the whole input", repeat(QStringLiteral("<div>"), 20000) + QStringLiteral("底"),
         QStringLiteral("<div><div>")},
        {"nested bold and then text", repeat(QStringLiteral("<b>"), 10000) + repeat(QStringLiteral("x"), 60000),
         QStringLiteral("<b><b>")},
        {"a long link copied into every paragraph",
         QStringLiteral("<p><a href=\"https://www.example.com/") + repeat(QStringLiteral("a"), 1000) +
             QStringLiteral("\">x</p>") + repeat(QStringLiteral("<p>y</p>"), 7000),
         QStringLiteral("<p><a href=\"https://www.example.com/aaa")},
        // Past the parser's budget: the fragment as plain text.
        {"formatting copied into every paragraph", storm, QStringLiteral("&lt;p&gt;&lt;b x=0&gt;&lt;b x=1&gt;")},
        {"a long attribute copied into every paragraph",
         QStringLiteral("<p><b title=\"") + repeat(QStringLiteral("a"), 60000) + QStringLiteral("\">") +
             repeat(QStringLiteral("</p><p>x"), 2000),
         QStringLiteral("&lt;p&gt;&lt;b title=\"aaa")},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const QString written = ServiceHtml::write(row.html);
        // Whatever is cut has to be cut from the end. An output that is empty, or that begins in
        // the middle of the fragment, fails here.
        EXPECT_TRUE(written.startsWith(row.begins)) << written.left(200).toStdString();
        const Nesting nesting = nestingOf(written);
        EXPECT_LE(nesting.elements, ServiceHtml::kMaxDepth);
        // Line breaks in preformatted text are added to the tags, because the view makes a line of
        // each just as it does for an element. Otherwise 60,000 of them would pass as a single
        // <pre>.
        EXPECT_LE(nesting.tags + written.count(QLatin1Char('\n')), ServiceHtml::kMaxElements);
        EXPECT_LE(written.size(), ServiceHtml::kMaxOutput);
        QTextDocument document;
        document.setHtml(written);
        // characterCount() includes the separators between blocks, and an empty document already
        // counts 1. So the bound is the budget of characters, one separator at most for each
        // element, and that final 1.
        EXPECT_LE(document.characterCount(), ServiceHtml::kMaxCharacters + ServiceHtml::kMaxElements + 1);
    }
}
