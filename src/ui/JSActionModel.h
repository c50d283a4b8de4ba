#pragma once

#include <QString>

#include <optional>

// One message of the service's web pages to the client, sent as the text of
// a JavaScript confirm(): {"funcName": "...", "data": "..."}. A key whose
// value is not a JSON text leaves its field empty.
struct JSActionModel
{
    QString funcName;
    QString data;

    // Nothing when the text is no JSON object.
    static std::optional<JSActionModel> fromText(const QString &text);
};
