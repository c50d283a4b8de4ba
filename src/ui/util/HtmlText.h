#pragma once

#include <QString>

// Reduces an HTML document to its text, the way a reader shows it: tags
// dropped, block elements and <br> as line breaks, runs of white space
// collapsed (except in <pre>), character references decoded, and the contents
// of <head>, <script>, <style> and comments left out. Nothing in the input is
// ever interpreted beyond that: the result is plain text for a plain-text view.
class HtmlText
{
public:
    static QString toPlainText(const QString &html);
};
