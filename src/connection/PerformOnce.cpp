#include "PerformOnce.h"

#include <QMutex>
#include <QSet>

namespace {

// Recursive: a block may itself use performOnce with another token.
QRecursiveMutex &onceMutex()
{
    static QRecursiveMutex mutex;
    return mutex;
}

QSet<QString> &onceTokens()
{
    static QSet<QString> tokens;
    return tokens;
}

} // namespace

bool performOnce(const QString &token, const std::function<void()> &block)
{
    QMutexLocker lock(&onceMutex());
    if (onceTokens().contains(token))
        return false;
    onceTokens().insert(token);
    if (block)
        block();
    return true;
}
