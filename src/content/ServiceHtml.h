#pragma once

#include <QString>

namespace content {

// The service's HTML (an answer, a message, the invitation text) as the text
// view is given it. The fragment is read by an HTML parser the way a browser
// reads it (gumbo, HTML5 rules: entities decoded once, misnested and unclosed
// elements closed where a browser closes them, a stray cell outside a table
// dropped, text that sits in a table moved before it), and the tree is
// written back by us as well-formed HTML of the text view's subset, so the
// view reads exactly what is written here whatever spelling came in:
//
//   <P>1 &lt; 2<b>bold                ->  <p>1 &lt; 2<b>bold</b></p>
//   <t&#97;ble><td></tr><td></tr>x      ->  x
//   <a href=x>link<table><tr><td>in     ->  <a href="x">link<table><tr><td>in</td></tr></table></a>
//
// Kept, with the attributes the view understands and only values it reads
// safely (colours, sizes and alignments are checked; addresses are kept as
// text, the view decides what opens or loads): h1-h6, p, br, div, span,
// font, b, strong, i, em, u, s (strike and del are written as s), sub, sup,
// ul, ol, li, pre, code, blockquote, hr, a href, img src width height, table,
// tr, td, th. Other block elements (section, dl, center, ...) become divs,
// other elements their text; script, style, template, head elements,
// comments and CDATA leave nothing.
//
// The text view takes time that grows faster than the text with nesting, with
// table cells, list items and line breaks, so what is written is bounded:
// tables inside more than kMaxTableDepth tables, or past the cell and column
// limits, are written as blocks (each row and cell a div, a header cell's div
// bold), so nothing of a cell reaches outside it; lists and quotes deeper than
// kMaxIndentDepth become divs; elements deeper than kMaxDepth leave their
// text (a block's on a line of its own), except a link, which keeps one more
// level; past kMaxElements elements or line breaks, kMaxCharacters of text or
// kMaxOutput characters written (attributes included), the rest is left off.
// The parser itself takes time that grows with nesting too: the fragment is
// read up to kMaxInputBytes and only as far as its length times its start
// tags stays within kParseWork; a fragment for which the parser would make
// more than kParseAllocations allocations or take more than kParseMemory
// (misnested formatting elements are copied again for each block that
// follows them) is shown as plain text. A pure function of its text; any
// thread.
class ServiceHtml
{
public:
    static constexpr int kMaxTableDepth = 5;
    static constexpr int kMaxIndentDepth = 8;
    static constexpr int kMaxDepth = 32;
    static constexpr int kMaxCells = 512;
    static constexpr int kMaxColumns = 32;
    static constexpr int kMaxElements = 2048;
    static constexpr int kMaxCharacters = 32 * 1024;
    static constexpr qsizetype kMaxOutput = 256 * 1024;
    static constexpr qsizetype kMaxInputBytes = 64 * 1024;
    static constexpr qint64 kParseWork = qint64(1) << 25;
    static constexpr qsizetype kParseAllocations = qsizetype(1) << 17;
    static constexpr qsizetype kParseMemory = qsizetype(16) << 20;

    // The HTML to put inside the view's body for the service's fragment.
    static QString write(const QString &fragment);
};

} // namespace content
