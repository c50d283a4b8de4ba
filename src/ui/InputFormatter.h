#pragma once

#include <QList>
#include <QString>

class QObject;

// Groups typed input into blocks (a phone number as "138 1234 5678").
//
// text: the field's text now; separator: the text between blocks; positions:
// offsets at which a separator belongs, increasing; maxLength: characters
// allowed without separators; field: the field being formatted, which
// remembers the last result (each field its own).
//
// Typing or pasting (the text is not shorter than the remembered one) formats
// the whole text again from its bare characters and cuts it to length;
// deleting keeps the text as it is, except that a separator left dangling at
// the end goes too. Returns the text to put into the field.
QString formatInput(const QString &text, const QString &separator, const QList<int> &positions, int maxLength,
                    QObject *field);
