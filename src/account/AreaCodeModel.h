#pragma once

#include "VQMappable.h"

#include <QString>
#include <QStringList>
#include <vector>

// One country or region with its calling code ("86" for China).
struct AreaCodeModel
{
    QString areaCode;
    QString enName; // the picker leaves it empty
    QString cnName;

    void mapping(VQMap &map) { map("areaCode", areaCode)("enName", enName)("cnName", cnName); }

    // What the picker's search looks in: code, English name, Chinese name and
    // the pinyin of the Chinese name, separated by blanks.
    QString searchText() const;

    // The built-in table: "English name-Chinese name-code" per row.
    static const QStringList &builtInRows();
    // One record from a row: split at "-" with empty pieces dropped; only a row
    // of exactly three pieces gives a record (Chinese name and code).
    static bool fromRow(const QString &row, AreaCodeModel *out);
    // Every record of the built-in table, sorted by the code's integer value;
    // equal codes keep their table order.
    static std::vector<AreaCodeModel> builtInList();
};
