#pragma once

#include <QString>
#include <functional>
#include <ostream>

namespace testenv {

// A fresh temporary folder that lives until the test program ends.
QString scratchDir();

// Runs the Qt event loop until pred() is true or timeoutMs passes; returns pred().
bool waitUntil(const std::function<bool()> &pred, int timeoutMs = 5000);

// True when the test program runs as root (tests needing root skip otherwise).
bool isRoot();

} // namespace testenv

// Readable QString values in test failure messages.
inline void PrintTo(const QString &s, std::ostream *os)
{
    *os << '"' << s.toStdString() << '"';
}
