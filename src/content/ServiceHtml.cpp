#include "ServiceHtml.h"

#include <gumbo.h>

#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <QColor>
#include <QList>
#include <QRegularExpression>
#include <QStringList>

namespace content {

namespace {

// ---------------------------------------------------------------------------
// Reading

// Every allocation of one parse, all freed together when the parse is done:
// the tree is dropped without walking it (the parser's own release walks it
// recursively, as deep as the tree), and a parse past its budget is
// abandoned where it stands (a jump back to the parse's start: the parser
// keeps no state outside the memory handed out here).
class ParseArena
{
public:
    explicit ParseArena(std::jmp_buf *abandon) : m_abandon(abandon) {}
    ~ParseArena()
    {
        while (m_blocks) {
            Block *previous = m_blocks->previous;
            std::free(m_blocks);
            m_blocks = previous;
        }
    }
    ParseArena(const ParseArena &) = delete;
    ParseArena &operator=(const ParseArena &) = delete;

    void *allocate(size_t size)
    {
        size = (size + kAlign - 1) & ~(kAlign - 1);
        if (++m_count > size_t(ServiceHtml::kParseAllocations) || m_total + size > size_t(ServiceHtml::kParseMemory))
            std::longjmp(*m_abandon, 1);
        m_total += size;
        if (size > kBlockSize / 4)
            return newBlock(size); // large: a block of its own, the current one kept
        if (size > m_left) {
            m_next = static_cast<char *>(newBlock(kBlockSize));
            m_left = kBlockSize;
        }
        void *p = m_next;
        m_next += size;
        m_left -= size;
        return p;
    }

private:
    static constexpr size_t kAlign = 16;
    static constexpr size_t kBlockSize = 64 * 1024;
    struct alignas(kAlign) Block
    {
        Block *previous;
    };

    void *newBlock(size_t size)
    {
        auto *block = static_cast<Block *>(std::malloc(sizeof(Block) + size));
        if (!block)
            std::longjmp(*m_abandon, 1);
        block->previous = m_blocks;
        m_blocks = block;
        return block + 1;
    }

    std::jmp_buf *m_abandon;
    Block *m_blocks = nullptr;
    char *m_next = nullptr;
    size_t m_left = 0;
    size_t m_count = 0;
    size_t m_total = 0;
};

void *arenaAllocate(void *arena, size_t size)
{
    return static_cast<ParseArena *>(arena)->allocate(size);
}

void arenaRelease(void *, void *) {}

// The fragment read as the content of a div; null when the parse ran past
// its budget. The tree lives as long as the arena and the bytes.
const GumboNode *parseFragment(const QByteArray &bytes, ParseArena &arena, std::jmp_buf &abandon)
{
    GumboOptions options = kGumboDefaultOptions;
    options.allocator = arenaAllocate;
    options.deallocator = arenaRelease;
    options.userdata = &arena;
    options.max_errors = 0; // errors are not kept
    options.fragment_context = GUMBO_TAG_DIV;
    if (setjmp(abandon) != 0)
        return nullptr;
    return gumbo_parse_with_options(&options, bytes.constData(), size_t(bytes.size()))->root;
}

bool isAsciiLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The parser takes time that grows with the fragment's length times the
// depth of the elements open as it reads; they stand no deeper than its
// start tags allow, and every start tag, however it is spelt, begins with
// "<" and a letter. The fragment is read as far as that product stays
// within the budget, never cut inside a character.
QByteArray boundedInput(const QString &fragment)
{
    QByteArray bytes = fragment.toUtf8();
    qsizetype end = std::min(bytes.size(), ServiceHtml::kMaxInputBytes);
    qint64 starts = 0;
    for (qsizetype i = 0; i < end; ++i) {
        if (bytes.at(i) == '<' && i + 1 < bytes.size() && isAsciiLetter(bytes.at(i + 1)))
            ++starts;
        if (qint64(i + 1) * std::max<qint64>(starts, 1) > ServiceHtml::kParseWork) {
            end = i;
            break;
        }
    }
    while (end > 0 && end < bytes.size() && (uchar(bytes.at(end)) & 0xC0) == 0x80)
        --end;
    bytes.truncate(end);
    return bytes;
}

// ---------------------------------------------------------------------------
// Values of attributes and styles: only what reads safely

void appendEscaped(QString &out, QStringView text, bool attribute)
{
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '&': out += QLatin1String("&amp;"); break;
        case '<': out += QLatin1String("&lt;"); break;
        case '>': out += QLatin1String("&gt;"); break;
        case '"': out += attribute ? QLatin1String("&quot;") : QLatin1String("\""); break;
        case '\t':
        case '\n':
            if (attribute)
                break; // an address read from HTML has neither
            out += c;
            break;
        default:
            if (c.unicode() >= 0x20 && c.unicode() != 0x7F)
                out += c;
        }
    }
}

QString attribute(const GumboNode *node, const char *name)
{
    const GumboAttribute *a = gumbo_get_attribute(&node->v.element.attributes, name);
    return a ? QString::fromUtf8(a->value).trimmed() : QString();
}

bool oneOf(const QString &value, std::initializer_list<const char *> allowed)
{
    for (const char *word : allowed)
        if (value.compare(QLatin1String(word), Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

// "#rgb", "#rrggbb", a colour name or rgb(r, g, b), as "#rrggbb"; anything
// else (transparent included: no colour is the same) gives "".
QString colour(const QString &value)
{
    static const QRegularExpression rgb(
        QStringLiteral("^rgba?\\(\\s*(\\d{1,3})\\s*,\\s*(\\d{1,3})\\s*,\\s*(\\d{1,3})\\s*(,\\s*[0-9.]+\\s*)?\\)$"),
        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression plain(QStringLiteral("^(#[0-9a-fA-F]{3}|#[0-9a-fA-F]{6}|[a-zA-Z]{3,20})$"));
    if (value.size() > 40)
        return QString();
    const QRegularExpressionMatch m = rgb.match(value);
    if (m.hasMatch()) {
        const int r = m.captured(1).toInt(), g = m.captured(2).toInt(), b = m.captured(3).toInt();
        return r <= 255 && g <= 255 && b <= 255 ? QColor(r, g, b).name() : QString();
    }
    if (!plain.match(value).hasMatch() || value.compare(QLatin1String("transparent"), Qt::CaseInsensitive) == 0)
        return QString();
    const QColor c = QColor::fromString(value);
    return c.isValid() ? c.name() : QString();
}

// A number of pixels ("12", "12px", "12.5") from min to max, as a whole
// number; "" otherwise.
QString pixels(const QString &value, int min, int max)
{
    static const QRegularExpression number(QStringLiteral("^(\\d{1,6})(\\.\\d*)?(px)?$"),
                                           QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = number.match(value);
    if (!m.hasMatch())
        return QString();
    const int n = m.captured(1).toInt();
    return n >= min && n <= max ? QString::number(n) : QString();
}

// A width: pixels, or a percentage up to 100.
QString width(const QString &value)
{
    if (value.endsWith(QLatin1Char('%'))) {
        const QString n = pixels(value.chopped(1).trimmed(), 1, 100);
        return n.isEmpty() ? n : n + QLatin1Char('%');
    }
    return pixels(value, 1, 4096);
}

// A font family list: letters, digits, blanks and a few marks.
QString family(QString value)
{
    value.replace(QLatin1Char('"'), QLatin1Char('\''));
    if (value.isEmpty() || value.size() > 120)
        return QString();
    for (const QChar c : value)
        if (!c.isLetterOrNumber() && !QStringView(u" -_,.'").contains(c))
            return QString();
    return value;
}

// One declaration of a style, as written back; "" when it is left out.
QString safeDeclaration(const QString &name, const QString &value)
{
    if (name == QLatin1String("color") || name == QLatin1String("background-color"))
        return colour(value);
    if (name == QLatin1String("font-size")) {
        static const QRegularExpression size(QStringLiteral("^(\\d{1,2}(\\.\\d{1,2})?)(px|pt)$"),
                                             QRegularExpression::CaseInsensitiveOption);
        const QRegularExpressionMatch m = size.match(value);
        if (m.hasMatch() && m.captured(1).toDouble() >= 1)
            return m.captured(1) + m.captured(3).toLower();
        return oneOf(value, {"xx-small", "x-small", "small", "medium", "large", "x-large", "xx-large"})
                   ? value.toLower()
                   : QString();
    }
    if (name == QLatin1String("font-weight"))
        return oneOf(value, {"normal", "bold", "100", "200", "300", "400", "500", "600", "700", "800", "900"})
                   ? value.toLower()
                   : QString();
    if (name == QLatin1String("font-style"))
        return oneOf(value, {"normal", "italic", "oblique"}) ? value.toLower() : QString();
    if (name == QLatin1String("text-align"))
        return oneOf(value, {"left", "right", "center", "justify"}) ? value.toLower() : QString();
    if (name == QLatin1String("text-decoration")) {
        const QStringList words = value.toLower().split(QLatin1Char(' '), Qt::SkipEmptyParts);
        for (const QString &word : words)
            if (!oneOf(word, {"none", "underline", "line-through", "overline"}))
                return QString();
        return words.join(QLatin1Char(' '));
    }
    if (name == QLatin1String("font-family"))
        return family(value);
    return QString();
}

// The declarations of a style attribute the view reads safely; relative sizes
// (em, %) are left out: nested, they would multiply.
QString safeStyle(const QString &css)
{
    if (css.size() > 2048)
        return QString();
    static const QRegularExpression important(QStringLiteral("\\s*!\\s*important$"),
                                              QRegularExpression::CaseInsensitiveOption);
    QStringList kept;
    for (const QString &declaration : css.split(QLatin1Char(';'))) {
        const qsizetype colon = declaration.indexOf(QLatin1Char(':'));
        if (colon < 0)
            continue;
        const QString name = declaration.left(colon).trimmed().toLower();
        QString value = declaration.mid(colon + 1).trimmed();
        value.remove(important);
        const QString safe = safeDeclaration(name, value);
        if (!safe.isEmpty())
            kept << name + QLatin1Char(':') + safe;
    }
    return kept.join(QLatin1String("; "));
}

// An address kept as text (the view decides what opens or loads): without
// the tabs and line breaks an address parser drops, and not absurdly long.
QString address(QString value)
{
    value.remove(QLatin1Char('\t'));
    value.remove(QLatin1Char('\n'));
    value.remove(QLatin1Char('\r'));
    return value.size() <= 4096 ? value : QString();
}

// Attributes written as ' name="value"', escaped.
class Attributes
{
public:
    void add(const char *name, const QString &value)
    {
        if (value.isEmpty())
            return;
        m_text += QLatin1Char(' ') + QLatin1String(name) + QLatin1String("=\"");
        appendEscaped(m_text, value, true);
        m_text += QLatin1Char('"');
    }
    // A keyword from the list, lower-cased.
    void keyword(const char *name, const QString &value, std::initializer_list<const char *> allowed)
    {
        if (oneOf(value, allowed))
            add(name, value.toLower());
    }
    const QString &text() const { return m_text; }
    bool isEmpty() const { return m_text.isEmpty(); }

private:
    QString m_text;
};

void blockAlign(Attributes &a, const GumboNode *node)
{
    a.keyword("align", attribute(node, "align"), {"left", "right", "center", "justify"});
}

void cellLook(Attributes &a, const GumboNode *node)
{
    blockAlign(a, node);
    a.keyword("valign", attribute(node, "valign"), {"top", "middle", "bottom", "baseline"});
    a.add("bgcolor", colour(attribute(node, "bgcolor")));
}

// ---------------------------------------------------------------------------
// Writing

const GumboNode *childAt(const GumboNode *node, unsigned i)
{
    return static_cast<const GumboNode *>(node->v.element.children.data[i]);
}

bool isElement(const GumboNode *node, GumboTag tag)
{
    return node->type == GUMBO_NODE_ELEMENT && node->v.element.tag == tag &&
           node->v.element.tag_namespace == GUMBO_NAMESPACE_HTML;
}

bool isSection(const GumboNode *node)
{
    return isElement(node, GUMBO_TAG_TBODY) || isElement(node, GUMBO_TAG_THEAD) || isElement(node, GUMBO_TAG_TFOOT);
}

bool isCell(const GumboNode *node)
{
    return isElement(node, GUMBO_TAG_TD) || isElement(node, GUMBO_TAG_TH);
}

bool isOneOf(GumboTag tag, std::initializer_list<GumboTag> tags)
{
    return std::find(tags.begin(), tags.end(), tag) != tags.end();
}

// Shown by no browser, or holding no text to show.
bool leavesNothing(GumboTag tag)
{
    return isOneOf(tag, {GUMBO_TAG_HEAD, GUMBO_TAG_TITLE, GUMBO_TAG_BASE, GUMBO_TAG_LINK, GUMBO_TAG_META,
                         GUMBO_TAG_STYLE, GUMBO_TAG_SCRIPT, GUMBO_TAG_NOSCRIPT, GUMBO_TAG_TEMPLATE, GUMBO_TAG_IFRAME,
                         GUMBO_TAG_NOEMBED, GUMBO_TAG_NOFRAMES, GUMBO_TAG_FRAMESET, GUMBO_TAG_FRAME, GUMBO_TAG_PARAM,
                         GUMBO_TAG_SOURCE, GUMBO_TAG_TRACK, GUMBO_TAG_EMBED, GUMBO_TAG_INPUT, GUMBO_TAG_KEYGEN,
                         GUMBO_TAG_BGSOUND, GUMBO_TAG_BASEFONT, GUMBO_TAG_COLGROUP, GUMBO_TAG_COL, GUMBO_TAG_AREA,
                         GUMBO_TAG_WBR, GUMBO_TAG_DATALIST});
}

// Blocks the view has no element of its own for: written as divs.
bool isOtherBlock(GumboTag tag)
{
    return isOneOf(tag, {GUMBO_TAG_ARTICLE, GUMBO_TAG_SECTION, GUMBO_TAG_NAV, GUMBO_TAG_ASIDE, GUMBO_TAG_HGROUP,
                         GUMBO_TAG_HEADER, GUMBO_TAG_FOOTER, GUMBO_TAG_ADDRESS, GUMBO_TAG_DL, GUMBO_TAG_DT,
                         GUMBO_TAG_DD, GUMBO_TAG_FIGURE, GUMBO_TAG_FIGCAPTION, GUMBO_TAG_MAIN, GUMBO_TAG_FORM,
                         GUMBO_TAG_FIELDSET, GUMBO_TAG_LEGEND, GUMBO_TAG_DETAILS, GUMBO_TAG_SUMMARY,
                         GUMBO_TAG_CAPTION, GUMBO_TAG_SELECT, GUMBO_TAG_OPTGROUP, GUMBO_TAG_OPTION,
                         GUMBO_TAG_TEXTAREA, GUMBO_TAG_MULTICOL, GUMBO_TAG_MARQUEE, GUMBO_TAG_BODY, GUMBO_TAG_HTML});
}

const char *headingName(GumboTag tag)
{
    switch (tag) {
    case GUMBO_TAG_H1: return "h1";
    case GUMBO_TAG_H2: return "h2";
    case GUMBO_TAG_H3: return "h3";
    case GUMBO_TAG_H4: return "h4";
    case GUMBO_TAG_H5: return "h5";
    case GUMBO_TAG_H6: return "h6";
    default: return nullptr;
    }
}

// Inline elements kept as they are (strike and del as s: the view strikes
// only s through).
const char *inlineName(GumboTag tag)
{
    switch (tag) {
    case GUMBO_TAG_B: return "b";
    case GUMBO_TAG_STRONG: return "strong";
    case GUMBO_TAG_I: return "i";
    case GUMBO_TAG_EM: return "em";
    case GUMBO_TAG_U: return "u";
    case GUMBO_TAG_S: case GUMBO_TAG_STRIKE: case GUMBO_TAG_DEL: return "s";
    case GUMBO_TAG_SUB: return "sub";
    case GUMBO_TAG_SUP: return "sup";
    case GUMBO_TAG_CODE: return "code";
    default: return nullptr;
    }
}

bool isBlockName(const char *name)
{
    static const char *const blocks[] = {"p", "div", "h1", "h2", "h3", "h4", "h5", "h6", "pre", "ul", "ol", "li",
                                         "blockquote", "table", "tr", "td", "th"};
    for (const char *b : blocks)
        if (std::strcmp(name, b) == 0)
            return true;
    return false;
}

// What the children of an element are read as.
enum class Place : quint8 { flow, list, table, row };

struct Frame
{
    const GumboNode *node = nullptr;
    unsigned next = 0;
    Place place = Place::flow;
    quint8 opened = 0;       // tags written for this element, closed when it ends
    bool blocks = false;     // a table, or a part of one, written as blocks
    bool captions = false;   // a table's first pass: its captions, written before it
    bool lineAfter = false;  // a block whose tag was left out: its text ends its line
    bool table = false;      // raised the count of tables open
    bool indent = false;     // raised the count of lists and quotes open
    bool pre = false;        // raised the count of preformatted blocks open
    bool link = false;       // raised the count of links open
    int rows = 0;            // of the table written (a cell spans no more)
};

// How large a table is: its rows, its cells, and its widest row's columns.
struct TableShape
{
    int rows = 0;
    int cells = 0;
    int columns = 0;
};

int span(const GumboNode *cell, const char *name, int max)
{
    const int n = pixels(attribute(cell, name), 1, 1000000).toInt();
    return std::clamp(n, 1, max);
}

TableShape shapeOf(const GumboNode *table)
{
    TableShape shape;
    auto row = [&shape](const GumboNode *tr) {
        ++shape.rows;
        int columns = 0;
        for (unsigned i = 0; i < tr->v.element.children.length; ++i) {
            const GumboNode *cell = childAt(tr, i);
            if (isCell(cell)) {
                ++shape.cells;
                columns += span(cell, "colspan", ServiceHtml::kMaxColumns);
            }
        }
        shape.columns = std::max(shape.columns, columns);
    };
    for (unsigned i = 0; i < table->v.element.children.length; ++i) {
        const GumboNode *child = childAt(table, i);
        if (isElement(child, GUMBO_TAG_TR))
            row(child);
        else if (isSection(child))
            for (unsigned j = 0; j < child->v.element.children.length; ++j)
                if (isElement(childAt(child, j), GUMBO_TAG_TR))
                    row(childAt(child, j));
    }
    return shape;
}

class Writer
{
public:
    QString take(const GumboNode *root);

private:
    void enter(const GumboNode *node, const Frame &parent);
    void element(const GumboNode *node, const Frame &parent);
    void flowElement(const GumboNode *node, const Frame &parent);
    void tablePart(const GumboNode *node, const Frame &parent);
    void leave(const Frame &frame);
    void text(const char *utf8);

    Frame &push(const GumboNode *node, Place place = Place::flow);
    bool room(int tags) const { return m_open.size() + tags <= ServiceHtml::kMaxDepth; }
    bool open(Frame &frame, const char *name, const Attributes &attributes = Attributes());
    void close();
    bool voidElement(const char *name, const Attributes &attributes = Attributes());
    bool countElement(qsizetype length = 0);
    bool fits(qsizetype length) const;
    void lineBreak();
    void breakIfDue();

    void block(const GumboNode *node, const char *name, const Attributes &attributes = Attributes(),
               Place place = Place::flow);
    void inlineElement(const GumboNode *node, const char *name, const Attributes &attributes = Attributes());
    void transparent(const GumboNode *node) { push(node); }
    void table(const GumboNode *node);
    void openTable(Frame &frame);
    void row(const GumboNode *node, const Frame &parent);
    void cell(const GumboNode *node, const Frame &parent);

    QString m_out;
    struct Open
    {
        const char *name;
        bool holdsElement = false;
    };
    QList<Open> m_open;
    std::vector<Frame> m_frames;
    int m_tables = 0;
    int m_indents = 0;
    int m_pre = 0;
    int m_links = 0;
    int m_elements = 0;
    int m_characters = 0;
    int m_cells = 0;
    bool m_lineStart = true;
    bool m_breakDue = false;
    bool m_bareDivClosed = false;
    bool m_full = false;
};

QString Writer::take(const GumboNode *root)
{
    m_frames.push_back(Frame{root});
    while (!m_frames.empty() && !m_full) {
        Frame &top = m_frames.back();
        if (top.next < top.node->v.element.children.length) {
            const GumboNode *child = childAt(top.node, top.next++);
            const Frame parent = top; // push() may move the frames
            enter(child, parent);
            continue;
        }
        if (top.captions) {
            top.captions = false;
            top.next = 0;
            openTable(top);
            continue;
        }
        const Frame done = top;
        m_frames.pop_back();
        leave(done);
    }
    while (!m_open.isEmpty())
        close();
    return m_out;
}

void Writer::enter(const GumboNode *node, const Frame &parent)
{
    switch (node->type) {
    case GUMBO_NODE_TEXT:
    case GUMBO_NODE_WHITESPACE:
    case GUMBO_NODE_CDATA:
        // The parser leaves no text in a table or a row but blanks between
        // their parts (the rest goes before the table).
        if (parent.place == Place::flow || parent.place == Place::list)
            text(node->v.text.text);
        return;
    case GUMBO_NODE_ELEMENT:
        element(node, parent);
        return;
    default: // comments, a template's content
        return;
    }
}

void Writer::element(const GumboNode *node, const Frame &parent)
{
    const GumboElement &e = node->v.element;
    if (leavesNothing(e.tag))
        return;
    switch (parent.place) {
    case Place::table:
        tablePart(node, parent);
        return;
    case Place::row:
        if (isCell(node))
            cell(node, parent);
        return; // nothing else in a row holds text
    default:
        break;
    }
    if (e.tag_namespace != GUMBO_NAMESPACE_HTML) {
        transparent(node); // pictures and formulas: their text
        return;
    }
    flowElement(node, parent);
}

void Writer::flowElement(const GumboNode *node, const Frame &parent)
{
    const GumboTag tag = node->v.element.tag;
    Attributes look;
    if (const char *heading = headingName(tag)) {
        blockAlign(look, node);
        look.add("style", safeStyle(attribute(node, "style")));
        block(node, heading, look);
        return;
    }
    if (const char *name = inlineName(tag)) {
        inlineElement(node, name);
        return;
    }
    switch (tag) {
    case GUMBO_TAG_P:
    case GUMBO_TAG_DIV:
        blockAlign(look, node);
        look.add("style", safeStyle(attribute(node, "style")));
        block(node, tag == GUMBO_TAG_P ? "p" : "div", look);
        return;
    case GUMBO_TAG_CENTER:
        look.add("align", QStringLiteral("center"));
        block(node, "div", look);
        return;
    case GUMBO_TAG_PRE:
    case GUMBO_TAG_LISTING:
    case GUMBO_TAG_XMP:
    case GUMBO_TAG_PLAINTEXT:
        block(node, "pre");
        return;
    case GUMBO_TAG_UL:
    case GUMBO_TAG_OL:
    case GUMBO_TAG_MENU:
    case GUMBO_TAG_DIR:
    case GUMBO_TAG_BLOCKQUOTE: {
        // Each level indents: too many, and the text has no width left.
        if (m_indents >= ServiceHtml::kMaxIndentDepth || !room(2)) {
            block(node, "div");
            return;
        }
        if (tag == GUMBO_TAG_BLOCKQUOTE) {
            block(node, "blockquote");
        } else if (tag == GUMBO_TAG_OL) {
            // Case tells lower from upper letters and numerals.
            if (const QString type = attribute(node, "type"); QStringView(u"1aAiI").contains(type) && type.size() == 1)
                look.add("type", type);
            block(node, "ol", look, Place::list);
        } else {
            look.keyword("type", attribute(node, "type"), {"disc", "circle", "square"});
            block(node, "ul", look, Place::list);
        }
        Frame &frame = m_frames.back();
        if (frame.opened) {
            frame.indent = true;
            ++m_indents;
        }
        return;
    }
    case GUMBO_TAG_LI:
        // An item of a list written as a list; anywhere else a block.
        block(node, parent.place == Place::list ? "li" : "div");
        return;
    case GUMBO_TAG_TABLE:
        table(node);
        return;
    case GUMBO_TAG_HR:
        m_breakDue = false;
        m_bareDivClosed = false;
        if (voidElement("hr"))
            m_lineStart = true;
        return;
    case GUMBO_TAG_BR:
        m_breakDue = false;
        m_bareDivClosed = false;
        if (voidElement("br"))
            m_lineStart = true;
        return;
    case GUMBO_TAG_IMG:
    case GUMBO_TAG_IMAGE: {
        const QString src = address(attribute(node, "src"));
        if (src.isEmpty())
            return;
        look.add("src", src);
        look.add("width", pixels(attribute(node, "width"), 1, 4096));
        look.add("height", pixels(attribute(node, "height"), 1, 4096));
        breakIfDue();
        if (voidElement("img", look))
            m_lineStart = false;
        return;
    }
    case GUMBO_TAG_A: {
        look.add("href", address(attribute(node, "href")));
        if (look.isEmpty()) {
            transparent(node);
            return;
        }
        // A link stays a link however deep: one more level is kept for it
        // (a link stands in another only through a table's cell).
        Frame &frame = push(node);
        if ((room(1) || m_links == 0) && open(frame, "a", look)) {
            frame.link = true;
            ++m_links;
        }
        return;
    }
    case GUMBO_TAG_FONT: {
        static const QRegularExpression size(QStringLiteral("^[+-]?[1-7]$"));
        look.add("color", colour(attribute(node, "color")));
        if (const QString n = attribute(node, "size"); size.match(n).hasMatch())
            look.add("size", n);
        look.add("face", family(attribute(node, "face")));
        look.add("style", safeStyle(attribute(node, "style")));
        if (look.isEmpty())
            transparent(node);
        else
            inlineElement(node, "font", look);
        return;
    }
    case GUMBO_TAG_SPAN:
        look.add("style", safeStyle(attribute(node, "style")));
        if (look.isEmpty())
            transparent(node);
        else
            inlineElement(node, "span", look);
        return;
    default:
        if (isOtherBlock(tag))
            block(node, "div");
        else
            transparent(node);
        return;
    }
}

// A child of a table, of one of its sections or (first pass) of a table
// about to be written.
void Writer::tablePart(const GumboNode *node, const Frame &parent)
{
    if (parent.captions) {
        if (isElement(node, GUMBO_TAG_CAPTION)) {
            Attributes centred;
            centred.add("align", QStringLiteral("center"));
            block(node, "div", centred);
        }
        return;
    }
    if (isElement(node, GUMBO_TAG_CAPTION)) {
        if (parent.blocks)
            block(node, "div");
        return; // written before its table
    }
    if (isSection(node)) {
        Frame &section = push(node, Place::table);
        section.blocks = parent.blocks;
        section.rows = parent.rows;
        return;
    }
    if (isElement(node, GUMBO_TAG_TR))
        row(node, parent);
    // Anything else in a table (a form, a hidden field) holds no text.
}

void Writer::table(const GumboNode *node)
{
    const TableShape shape = shapeOf(node);
    const bool asTable = m_tables < ServiceHtml::kMaxTableDepth && room(3) &&
                         m_cells + shape.cells <= ServiceHtml::kMaxCells && shape.columns <= ServiceHtml::kMaxColumns;
    if (shape.cells == 0) {
        // No cell: only its captions show, on lines of their own.
        lineBreak();
        Frame &frame = push(node, Place::table);
        frame.blocks = true;
        frame.lineAfter = true;
        return;
    }
    if (!asTable) {
        block(node, "div", Attributes(), Place::table);
        m_frames.back().blocks = true;
        return;
    }
    m_cells += shape.cells;
    Frame &frame = push(node, Place::table);
    frame.captions = true;
    frame.rows = shape.rows;
}

void Writer::openTable(Frame &frame)
{
    const GumboNode *node = frame.node;
    Attributes look;
    look.add("border", pixels(attribute(node, "border"), 0, 16));
    look.add("cellpadding", pixels(attribute(node, "cellpadding"), 0, 64));
    look.add("cellspacing", pixels(attribute(node, "cellspacing"), 0, 64));
    look.add("width", width(attribute(node, "width")));
    look.keyword("align", attribute(node, "align"), {"left", "right", "center"});
    look.add("bgcolor", colour(attribute(node, "bgcolor")));
    if (open(frame, "table", look)) {
        frame.table = true;
        ++m_tables;
    }
}

void Writer::row(const GumboNode *node, const Frame &parent)
{
    if (parent.blocks) {
        block(node, "div", Attributes(), Place::row);
        m_frames.back().blocks = true;
        return;
    }
    Attributes look;
    cellLook(look, node);
    Frame &frame = push(node, Place::row);
    frame.rows = parent.rows;
    open(frame, "tr", look);
}

void Writer::cell(const GumboNode *node, const Frame &parent)
{
    const bool header = isElement(node, GUMBO_TAG_TH);
    if (parent.blocks) {
        // A header cell keeps its bold.
        block(node, "div");
        Frame &frame = m_frames.back();
        if (header && frame.node == node && frame.opened && room(1))
            open(frame, "b");
        return;
    }
    Attributes look;
    look.add("width", width(attribute(node, "width")));
    if (const int columns = span(node, "colspan", ServiceHtml::kMaxColumns); columns > 1)
        look.add("colspan", QString::number(columns));
    if (const int rows = span(node, "rowspan", std::max(1, parent.rows)); rows > 1)
        look.add("rowspan", QString::number(rows));
    cellLook(look, node);
    Frame &frame = push(node);
    open(frame, header ? "th" : "td", look);
}

void Writer::block(const GumboNode *node, const char *name, const Attributes &attributes, Place place)
{
    if (room(1)) {
        Frame &frame = push(node, place);
        open(frame, name, attributes);
        return;
    }
    // Too deep for another element: the text on a line of its own.
    lineBreak();
    Frame &frame = push(node, place);
    frame.lineAfter = true;
}

void Writer::inlineElement(const GumboNode *node, const char *name, const Attributes &attributes)
{
    Frame &frame = push(node);
    if (room(1))
        open(frame, name, attributes);
}

Frame &Writer::push(const GumboNode *node, Place place)
{
    Frame frame;
    frame.node = node;
    frame.place = place;
    m_frames.push_back(frame);
    return m_frames.back();
}

void Writer::leave(const Frame &frame)
{
    for (int i = 0; i < frame.opened && !m_open.isEmpty(); ++i)
        close();
    m_tables -= frame.table ? 1 : 0;
    m_indents -= frame.indent ? 1 : 0;
    m_pre -= frame.pre ? 1 : 0;
    m_links -= frame.link ? 1 : 0;
    if (frame.lineAfter)
        lineBreak();
}

// One more element (or line) of the given length in the output, when it is
// within the budgets; else the output is full.
bool Writer::countElement(qsizetype length)
{
    if (++m_elements > ServiceHtml::kMaxElements || !fits(length))
        m_full = true;
    return !m_full;
}

// Room in the output for so many more characters and the closing tags of
// every element open ("</blockquote>" the longest).
bool Writer::fits(qsizetype length) const
{
    return m_out.size() + length + 13 * m_open.size() <= ServiceHtml::kMaxOutput;
}

bool Writer::open(Frame &frame, const char *name, const Attributes &attributes)
{
    const bool block = isBlockName(name);
    if (block) {
        m_breakDue = false;
        m_bareDivClosed = false;
    } else {
        breakIfDue();
    }
    const QString tag = QLatin1Char('<') + QLatin1String(name) + attributes.text() + QLatin1Char('>');
    if (!countElement(tag.size() + 13))
        return false;
    m_out += tag;
    if (!m_open.isEmpty())
        m_open.last().holdsElement = true;
    m_open.append(Open{name});
    ++frame.opened;
    if (block)
        m_lineStart = true;
    if (std::strcmp(name, "pre") == 0) {
        frame.pre = true;
        ++m_pre;
    }
    return true;
}

void Writer::close()
{
    const Open closed = m_open.takeLast();
    m_out += QLatin1String("</") + QLatin1String(closed.name) + QLatin1Char('>');
    if (isBlockName(closed.name)) {
        m_lineStart = true;
        m_breakDue = false;
        // The view goes on with the line of a div that holds text but no
        // element ("a<div>b</div>c" shows "b" and "c" on one line): text
        // right after one starts on a line of its own.
        m_bareDivClosed = std::strcmp(closed.name, "div") == 0 && !closed.holdsElement;
    }
}

bool Writer::voidElement(const char *name, const Attributes &attributes)
{
    const QString tag = QLatin1Char('<') + QLatin1String(name) + attributes.text() + QLatin1Char('>');
    if (!countElement(tag.size()))
        return false;
    m_out += tag;
    if (!m_open.isEmpty())
        m_open.last().holdsElement = true;
    return true;
}

// The text of a block whose tag is left out for depth stands on lines of
// its own: a line break is due before whatever comes next on the line (a
// block's own tag breaks the line anyway; at the end nothing follows).
void Writer::lineBreak()
{
    if (!m_lineStart)
        m_breakDue = true;
}

void Writer::breakIfDue()
{
    const bool due = (m_breakDue && !m_lineStart) || m_bareDivClosed;
    m_breakDue = false;
    m_bareDivClosed = false;
    if (due && voidElement("br"))
        m_lineStart = true;
}

void Writer::text(const char *utf8)
{
    QString t = QString::fromUtf8(utf8);
    bool last = false;
    const int left = ServiceHtml::kMaxCharacters - m_characters;
    if (t.size() > left) {
        t.truncate(left);
        last = true;
    }
    if (m_pre > 0) {
        // Each line of preformatted text is a line for the view to lay out.
        for (qsizetype i = 0; i < t.size(); ++i) {
            if (t.at(i) != QLatin1Char('\n'))
                continue;
            if (m_elements >= ServiceHtml::kMaxElements) {
                t.truncate(i);
                last = true;
                break;
            }
            ++m_elements;
        }
        // The view drops a line break right after <pre>, as the parser did.
        if (t.startsWith(QLatin1Char('\n')) && m_out.endsWith(QLatin1String("<pre>")))
            m_out += QLatin1Char('\n');
    }
    const bool blank = std::all_of(t.cbegin(), t.cend(), [](QChar c) { return c.isSpace(); });
    if (!blank)
        breakIfDue();
    QString escaped;
    appendEscaped(escaped, t, false);
    if (!fits(escaped.size())) {
        // What fits, each character escaped at most six long ("&quot;").
        const qsizetype room = ServiceHtml::kMaxOutput - m_out.size() - 13 * m_open.size();
        t.truncate(std::max<qsizetype>(0, room / 6));
        escaped.clear();
        appendEscaped(escaped, t, false);
        last = true;
    }
    m_characters += int(t.size());
    m_out += escaped;
    if (!blank)
        m_lineStart = false;
    if (last)
        m_full = true;
}

QString plainText(const QByteArray &bytes)
{
    QString out;
    appendEscaped(out, QString::fromUtf8(bytes).left(ServiceHtml::kMaxCharacters), false);
    return out;
}

} // namespace

QString ServiceHtml::write(const QString &fragment)
{
    const QByteArray bytes = boundedInput(fragment);
    std::jmp_buf abandon;
    ParseArena arena(&abandon);
    const GumboNode *root = parseFragment(bytes, arena, abandon);
    if (!root)
        return plainText(bytes);
    return Writer().take(root);
}

} // namespace content
