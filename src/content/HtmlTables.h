#pragma once

#include <QString>

namespace content {

// Tables nested deeper than this are laid out as plain text.
constexpr int kMaxTableDepth = 5;

// The HTML with every table nested deeper than maxDepth (a table inside a
// cell of a table ... maxDepth levels down) turned into its text: the
// table's own tags go, each further row starts on a new line and cells of a
// row are parted by a space. Everything else stays as it was, byte for byte:
// tags, attributes, comments, the text of every cell. The text layout takes
// time that doubles with each level of nesting, so this comes before it.
//
// A tag-level pass in one sweep, read the way the text layout reads HTML:
// a tag is "<", an optional "/", a name of letters and digits, attributes
// (quoted values may hold ">") and ">"; "<!-- ... -->" is a comment. Where
// the HTML is broken (an unclosed quote or comment) the pass reads more
// tags than the layout would, never fewer: it may flatten a table that
// needed none, never leave one too deep.
QString flattenNestedTables(const QString &html, int maxDepth = kMaxTableDepth);

} // namespace content
