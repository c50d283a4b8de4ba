// The service's HTML on the pages that show it, in the spellings a text view
// once took for tables of its own (stray cells closing rows, tables thirty
// deep, tables directly in tables) and with links and bold left open: each
// comes up with its text in order, and a click opens a link only on the
// link's own text.

#include <QTest>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTextDocument>

#include "ContentFixture.h"
#include "FlatButton.h"
#include "HtmlLabel.h"
#include "HtmlView.h"
#include "InviteVC.h"
#include "MessageCell.h"
#include "MessageManager.h"
#include "MessageVC.h"
#include "QAVC.h"
#include "RowTable.h"
#include "ServiceVC.h"
#include "ShownHtml.h"

using namespace contenttest;
using Reply = FakeService::Reply;

namespace {

// The two tests run the same rows() through four places that show service HTML: the questions
// page, a message, the help list and the invitation text. The first also clicks, and reads the
// addresses that were opened from the fixture's opened list.
class ServiceHtmlGui : public ContentFixture
{
};

// The one address used in all the rows, so whatever is opened or listed as a link can be compared
// with a single value.
const QString kInner = QStringLiteral("https://in.example/deep");

// With closed set to false the </a> is left out, for the rows where the link has to end with its
// cell and not at a tag of its own.
QString link(const QString &text, bool closed = true)
{
    return QStringLiteral("<a href=\"%1\">%2").arg(kInner, text) + (closed ? QStringLiteral("</a>") : QString());
}

// Levels "层1" .. "层<depth>" opened with open, the middle inside the
// deepest, every level closed with close, then "尾".
QString levels(int depth, const QString &open, const QString &close, const QString &middle)
{
    // For example, depth 2 with open "<td>", close "</td></tr>" and middle "X" gives "<td>层1
    // <td>层2 X</td></tr></td></tr>尾". The blank after each number keeps neighbouring levels apart.
    QString html;
    for (int i = 1; i <= depth; ++i)
        html += open + QStringLiteral("层%1 ").arg(i);
    return html + middle + repeat(close, depth) + QStringLiteral("尾");
}

// The labels levels() writes, without the blank that follows them there, as the view may show that
// blank as a line break.
QStringList levelWords(int depth)
{
    QStringList words;
    for (int i = 1; i <= depth; ++i)
        words << QStringLiteral("层%1").arg(i);
    return words;
}

// One fragment and what has to be seen of it. An empty linked still means something, namely that
// no link may show, while an empty bold means that bold text is not checked.
struct Row
{
    const char *name;
    QString html;
    QStringList words;   // shown in this order
    QString linked;      // the text of the one link ("": none)
    QStringList outside; // clicked: no link opens
    QString bold;        // the bold text, when the row is about it
};

// Both tests walk this list, so a row added here is checked in all four places. Each row has to be
// filled in for clicking too, since outside and linked are used by the questions page test.
std::vector<Row> rows()
{
    const QString deepest = link(QStringLiteral("最深处"));
    // Opens a cell and closes a row with no table around them, nine characters in all.
    const QString tdtr = QStringLiteral("<td></tr>");
    // The full order for the deep rows: thirty level labels, then the link's text, then the text
    // after the last closing tag, 32 words together.
    const QStringList thirty = levelWords(30) << QStringLiteral("最深处") << QStringLiteral("尾");
    // A sample of places to click: the outermost level, one in the middle, the level right before
    // the link, and the text after everything. Clicking all thirty levels would test little more.
    const QStringList outer{QStringLiteral("层1"), QStringLiteral("层15"), QStringLiteral("层30"),
                            QStringLiteral("尾")};
    // The deep rows differ in nothing but the spelling of their opening and closing tags. Text,
    // link and click targets are the same, whether the spelling makes tables, unknown elements or
    // plain text.
    auto deep = [&](const char *name, const QString &open, const QString &close) {
        return Row{name, levels(30, open, close, deepest), thirty, QStringLiteral("最深处"), outer, QString()};
    };
    // 23 times the nine characters of tdtr is 207, and the four letters of "text" make it 211.
    QString bytes211 = repeat(tdtr, 23) + QStringLiteral("text");
    return {
        {"stray cells closing rows thirty times",
         QStringLiteral("前") + repeat(tdtr, 30) + link(QStringLiteral("链")) + QStringLiteral("后"),
         {QStringLiteral("前"), QStringLiteral("链"), QStringLiteral("后")},
         QStringLiteral("链"),
         {QStringLiteral("前"), QStringLiteral("后")},
         QString()},
        {"211 bytes of stray cells",
         bytes211,
         {QStringLiteral("text")},
         QString(),
         {QStringLiteral("text")},
         QString()},
        deep("tables thirty deep", QStringLiteral("<table border=\"1\"><tr><td>"),
             QStringLiteral("</td></tr></table>")),
        deep("upper case", QStringLiteral("<TABLE><TR><TD>"), QStringLiteral("</TD></TR></TABLE>")),
        deep("a blank after <", QStringLiteral("< table><tr><td>"), QStringLiteral("</td></tr></table>")),
        deep("an entity in the name", QStringLiteral("<t&#97;ble><tr><td>"), QStringLiteral("</td></tr></table>")),
        deep("a quoted name", QStringLiteral("<\"table\"><tr><td>"), QStringLiteral("</td></tr></table>")),
        deep("cells without a table", QStringLiteral("<td>"), QStringLiteral("</td></tr>")),
        deep("tables directly in tables", QStringLiteral("<table>"), QStringLiteral("</table>")),
        deep("tables directly in rows", QStringLiteral("<table><tr>"), QStringLiteral("</tr></table>")),
        {"a link left open in a deep cell",
         levels(8, QStringLiteral("<table><tr><td>"), QStringLiteral("</td></tr></table>"),
                link(QStringLiteral("内链"), false)),
         levelWords(8) << QStringLiteral("内链") << QStringLiteral("尾"),
         QStringLiteral("内链"),
         {QStringLiteral("层1"), QStringLiteral("层7"), QStringLiteral("层8"), QStringLiteral("尾")},
         QString()},
        {"a link left open beside a cell",
         QStringLiteral("<table><tr><td>") + link(QStringLiteral("内链"), false) +
             QStringLiteral("</td><td>旁格</td></tr></table>尾"),
         {QStringLiteral("内链"), QStringLiteral("旁格"), QStringLiteral("尾")},
         QStringLiteral("内链"),
         {QStringLiteral("旁格"), QStringLiteral("尾")},
         QString()},
        {"bold left open in a deep cell",
         levels(8, QStringLiteral("<table><tr><td>"), QStringLiteral("</td></tr></table>"), QStringLiteral("<b>粗")),
         levelWords(8) << QStringLiteral("粗") << QStringLiteral("尾"),
         QString(),
         {},
         QStringLiteral("粗")},
        {"a comment",
         QStringLiteral("前<!-- <table><tr><td>") + link(QStringLiteral("注")) + QStringLiteral(" -->后"),
         {QStringLiteral("前"), QStringLiteral("后")},
         QString(),
         {QStringLiteral("前"), QStringLiteral("后")},
         QString()},
        {"CDATA",
         QStringLiteral("前<![CDATA[甲]]>后"),
         {QStringLiteral("前"), QStringLiteral("后")},
         QString(),
         {},
         QString()},
        {"a quoted > in attributes",
         QStringLiteral("<table><tr><td title=\"a>b\">格</td><td class='x>y'>") + link(QStringLiteral("链")) +
             QStringLiteral("</td></tr></table>尾"),
         {QStringLiteral("格"), QStringLiteral("链"), QStringLiteral("尾")},
         QStringLiteral("链"),
         {QStringLiteral("格"), QStringLiteral("尾")},
         QString()},
        {"entities",
         QStringLiteral("&lt;table&gt;&lt;tr&gt;&lt;td&gt;格 &amp;lt;a&amp;gt; &#x5C3E;"),
         {QStringLiteral("<table><tr><td>格"), QStringLiteral("&lt;a&gt;"), QStringLiteral("尾")},
         QString(),
         {},
         QString()},
    };
}

// A click on the first character of the text, scrolled into view first.
void clickText(QTextBrowser *view, const QString &text)
{
    // The search runs from the start and takes the first match. "层1" is also the beginning of
    // "层10" to "层19", but level 1 stands before them in the text, so the right one is found.
    const QTextCursor found = view->document()->find(text);
    // A failed ASSERT returns from this helper alone. The calling test goes on with its next step,
    // and the failure is still recorded.
    ASSERT_FALSE(found.isNull()) << text.toStdString();
    QTextCursor at(view->document());
    // A fresh cursor put at the start of the match has no selection, and its rectangle marks the
    // left edge of the word's first character.
    at.setPosition(found.selectionStart());
    view->setTextCursor(at);
    view->ensureCursorVisible();
    // Read after scrolling, because cursorRect() is in viewport coordinates and changes when the
    // view scrolls.
    const QRect caret = view->cursorRect(at);
    // The click goes to the viewport, which is the widget that takes mouse events in a scroll
    // area. Three pixels right of the caret lies within the first character, where the edge itself
    // could be taken for the text before it.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(caret.left() + 3, caret.center().y()));
}

// Shared by all four places, which is what makes "shows the same" hold: each document is measured
// against the same row.
void expectShown(const QTextDocument *document, const Row &row)
{
    const Shown shown = shownBy(document);
    EXPECT_TRUE(inOrder(shown.text, row.words)) << shown.text.toStdString();
    // Compared for rows without a link too, so a link in a comment, or one running on past its
    // cell, fails here.
    EXPECT_EQ(shown.linked, row.linked);
    if (!row.linked.isEmpty()) {
        EXPECT_EQ(shown.hrefs, QStringList{kInner});
    }
    if (!row.bold.isEmpty()) {
        EXPECT_EQ(shown.bold, row.bold);
    }
    // Five tables standing in each other is the most the view may be given. The rows thirty deep
    // pass because the levels below that are written as blocks.
    EXPECT_LE(shown.tables, 5);
}

} // namespace

// Each fragment as the answer of the questions page, laid out in the page's
// own answer view: its text in order, its link only on its own text.
TEST_F(ServiceHtmlGui, EachSpellingShowsItsTextInOrderAndOpensLinksOnlyOnTheirText)
{
    for (const Row &row : rows()) {
        SCOPED_TRACE(row.name);
        // The list belongs to the fixture and lives through all the rows, so an address left from
        // the row before would spoil this one's counts.
        opened.clear();
        // The route is replaced before the page is presented, since the page gets its questions
        // from it. toStdString() gives UTF-8, which the JSON library expects.
        service->route("mac/Config/Questions",
                       Reply::ok({{"list", {{{"title", "题"}, {"content", row.html.toStdString()}}}}}));
        QAVC *page = present(new QAVC);
        ASSERT_TRUE(waitFor([&] { return page->tableView()->rowCount() == 1; }));
        auto *cell = qobject_cast<QACell *>(page->tableView()->rowView(0));
        ASSERT_TRUE(cell);
        HtmlView *view = cell->webView();
        // The view is far too small for thirty levels of text, which is why clickText() scrolls
        // before it clicks.
        EXPECT_EQ(view->size(), QSize(345, 92));
        // Rendering the cell makes its pending layout run, so text positions are settled before
        // they are measured and clicked.
        cell->grab();
        expectShown(view->document(), row);

        for (const QString &text : row.outside) {
            SCOPED_TRACE(text.toStdString());
            clickText(view, text);
            settle();
            EXPECT_TRUE(opened.isEmpty()) << opened.value(0).toString().toStdString();
        }
        // The clicks outside the link were to open nothing, so the list is still empty here and
        // exactly one entry has to come from this click.
        if (!row.linked.isEmpty()) {
            clickText(view, row.linked);
            settle();
            ASSERT_EQ(opened.size(), 1);
            EXPECT_EQ(opened.first(), QUrl(kInner));
        }
        // Each row gets a page of its own. Dismissing the old one here keeps pages from piling up
        // over the loop.
        page->dismiss(false);
        settle();
    }
}

// The same fragments in a message, in an open question of the service page
// and as the invitation text: the same text, the links on the same words.
TEST_F(ServiceHtmlGui, TheMessageTheHelpListAndTheInvitationTextShowTheSame)
{
    for (const Row &row : rows()) {
        SCOPED_TRACE(row.name);
        MessageListModel messages;
        MessageModel message;
        message.title = QStringLiteral("消息");
        message.content = row.html;
        message.created_at = QStringLiteral("2026-01-02 03:04:05");
        messages.list = {message};
        // The messages are put in the shared manager before the page is presented. No request is
        // involved, so row 0 is read straight away without a wait, unlike the pages served by the
        // fake service.
        MessageManager::shared().setModel(messages);
        MessageVC *messagePage = present(new MessageVC);
        auto *messageRow = qobject_cast<MessageCell *>(messagePage->tableView()->rowView(0));
        ASSERT_TRUE(messageRow);
        messageRow->grab();
        {
            SCOPED_TRACE("message");
            expectShown(messageRow->webView()->document(), row);
        }
        messagePage->dismiss(false);

        service->route("mac/Config/Questions",
                       Reply::ok({{"list", {{{"title", "题"}, {"content", row.html.toStdString()}}}}}));
        ServiceVC *servicePage = present(new ServiceVC);
        QTest::mouseClick(servicePage->leftButton(), Qt::LeftButton);
        ASSERT_TRUE(waitFor([&] { return servicePage->helpItems().size() == 1; }));
        QTest::mouseClick(servicePage->helpItems().at(0)->actionButton(), Qt::LeftButton);
        // The condition asks for helpItems() anew on each pass and tests for an empty list first,
        // so at(0) is not reached without an item. The item has to be selected and its label has
        // to hold this row's fragment, or the document read below could be a different one.
        ASSERT_TRUE(waitFor([&] {
            return !servicePage->helpItems().isEmpty() && servicePage->helpItems().at(0)->model()->selected &&
                   servicePage->helpItems().at(0)->contentLabel()->fragment() == row.html;
        }));
        servicePage->view()->grab();
        {
            SCOPED_TRACE("help list");
            expectShown(servicePage->helpItems().at(0)->contentLabel()->document(), row);
        }
        servicePage->dismiss(false);

        MyConfig config;
        // The invitation text is taken from this field, whatever its name suggests: the fragment
        // set here is the one expected in "inviteText" below.
        config.ad_tip_btn_url = row.html;
        // The configuration is shared, so it has to be in place before the invitation page is
        // built, and each row overwrites the one before.
        RemoteConfigManager::shared().setModelForTesting(config);
        InviteVC *invite = present(new InviteVC);
        settle();
        // The text view is reached by its object name, so renaming it in the page makes the ASSERT
        // below fail.
        auto *text = invite->view()->findChild<QTextBrowser *>(QStringLiteral("inviteText"));
        ASSERT_TRUE(text);
        invite->view()->grab();
        {
            SCOPED_TRACE("invitation");
            expectShown(text->document(), row);
        }
        invite->dismiss(false);
        settle();
    }
}
