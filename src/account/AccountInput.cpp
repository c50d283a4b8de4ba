#include "AccountInput.h"

#include <QLineEdit>
#include <QRegularExpression>
#include <QRegularExpressionValidator>

#include <algorithm>

namespace AccountInput {

int phoneDigitLimit(const QString &areaCode)
{
    QString code = areaCode.trimmed();
    if (code == QLatin1String("86"))
        return kMainlandDigits;
    // Leading zeros of a code ("0244") are not dialled.
    while (code.startsWith(QLatin1Char('0')))
        code.remove(0, 1);
    qsizetype codeDigits = 0;
    for (QChar c : std::as_const(code))
        if (c.isDigit())
            ++codeDigits;
    // The shortest national numbers have 4 digits; without a code the whole
    // 15 minus at least one digit of a code remains.
    const qsizetype left = kE164Digits - qMax<qsizetype>(codeDigits, 1);
    return int(std::clamp<qsizetype>(left, 4, kE164Digits - 1));
}

QString phonePattern(const QString &areaCode)
{
    return QStringLiteral("[0-9]{0,%1}").arg(phoneDigitLimit(areaCode));
}

QString emailPattern()
{
    return QStringLiteral(".{0,%1}").arg(kMaxEmailLength);
}

QString phoneOrEmailPattern()
{
    return QStringLiteral("[0-9]{0,%1}|(?=.*[^0-9]).{0,%2}").arg(kE164Digits).arg(kMaxEmailLength);
}

void restrict(QLineEdit *field, const QString &pattern)
{
    const QRegularExpression whole(QRegularExpression::anchoredPattern(pattern));
    QString text = field->text();
    while (!text.isEmpty() && !whole.match(text).hasMatch())
        text.chop(1);
    if (text != field->text())
        field->setText(text);
    QValidator *old = const_cast<QValidator *>(field->validator());
    field->setValidator(new QRegularExpressionValidator(QRegularExpression(pattern), field));
    delete old;
}

} // namespace AccountInput
