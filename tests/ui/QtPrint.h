#pragma once

#include "TestEnv.h" // PrintTo for QString

#include <QStringList>

#include <ostream>

// Readable string lists in test failure messages.
inline void PrintTo(const QStringList &list, std::ostream *os)
{
    *os << '[' << list.join(QStringLiteral(", ")).toStdString() << ']';
}
