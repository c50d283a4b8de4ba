#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QVariantMap>

// A text with attributes over ranges (font, colour, ... as the widgets read
// them; the keys are the caller's). Later runs add to and override earlier
// ones where they overlap.
class AttributedString
{
public:
    struct Run
    {
        qsizetype start = 0;
        qsizetype length = 0;
        QVariantMap attributes;
    };

    AttributedString() = default;
    explicit AttributedString(const QString &text) : m_text(text) {}

    const QString &text() const { return m_text; }
    const QList<Run> &runs() const { return m_runs; }

    // Adds attributes over [start, start + length), clipped to the text.
    void addAttributes(const QVariantMap &attributes, qsizetype start, qsizetype length);
    // The attributes that apply at a UTF-16 offset (empty outside the text).
    QVariantMap attributesAt(qsizetype index) const;

private:
    QString m_text;
    QList<Run> m_runs;
};

// Joins the parts' texts in order and gives each part's attributes to the
// first occurrence of its text in the joined text. Two parts with the same
// text both style the first occurrence; an empty part adds nothing.
AttributedString attributedString(const QList<QPair<QString, QVariantMap>> &parts);
