#pragma once

#include "VQMappable.h"

#include <QString>

// The mapping rule of the session records: reading takes a key's value only
// when it is a JSON string (a missing key, a number or any other kind of value
// leaves the field as it was); writing always writes the text.
inline void mapTextField(VQMap &map, const char *key, QString &field)
{
    if (map.isReading()) {
        const nlohmann::json &source = map.source();
        const auto it = source.find(key);
        if (it != source.end() && it->is_string())
            field = QString::fromStdString(it->get<std::string>());
        return;
    }
    map(key, field);
}
