#include "JSActionModel.h"

#include <QJsonDocument>
#include <QJsonObject>

std::optional<JSActionModel> JSActionModel::fromText(const QString &text)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    const QJsonObject object = doc.object();
    JSActionModel model;
    if (object.value(QStringLiteral("funcName")).isString())
        model.funcName = object.value(QStringLiteral("funcName")).toString();
    if (object.value(QStringLiteral("data")).isString())
        model.data = object.value(QStringLiteral("data")).toString();
    return model;
}
