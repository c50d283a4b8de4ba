#include "InputFormatter.h"

#include "base/StringHelper.h"

#include <QObject>
#include <QVariant>

namespace {
const char kCurrentStr[] = "_velto_formatInput_current";
}

QString formatInput(const QString &text, const QString &separator, const QList<int> &positions, int maxLength,
                    QObject *field)
{
    const QVariant stored = field ? field->property(kCurrentStr) : QVariant();
    const QString remembered = stored.typeId() == QMetaType::QString ? stored.toString() : QString();

    QString result;
    if (StringHelper::length(text) < StringHelper::length(remembered)) {
        result = text;
        if (!separator.isEmpty() && text.size() >= separator.size() && text.endsWith(separator))
            result.chop(separator.size());
    } else {
        result = separator.isEmpty() ? text : text.split(separator).join(QString());
        for (qsizetype i = positions.size() - 1; i >= 0; --i) {
            const int p = positions.at(i);
            if (p >= 0 && result.size() >= p)
                result.insert(p, separator);
        }
        const int allowed = maxLength + int(positions.size()) * StringHelper::length(separator);
        if (StringHelper::length(result) > allowed)
            result = StringHelper::substringToOffset(result, allowed);
    }
    if (field)
        field->setProperty(kCurrentStr, result);
    return result;
}
