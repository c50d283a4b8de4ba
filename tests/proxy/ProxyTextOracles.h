#pragma once

// The proxy client's text rules written out as they read, with no regard
// for time: what the one-pass versions must give on every input. Shared by
// the tests and the proxy_text fuzz target.

#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include "PACUtils.h"
#include "ProxyLinks.h"

namespace oracle {

// RegexMatches as the definition reads.
inline QStringList matchesOneByOne(const QString &text, const QString &pattern)
{
    return RegexMatchesOneByOne(QRegularExpression(pattern), text);
}

// PACRules::appendAclLines as it was first written: the whole ACL text
// searched for each rule's pattern.
inline void appendAclLinesOneByOne(QString &white, QString &gfw, const QStringList &userRuleLines)
{
    for (const QString &rule : PACRules::ruleLines(userRuleLines)) {
        const QString pattern = PACRules::aclPattern(rule);
        if (pattern.isEmpty())
            continue;
        QString &target = rule.startsWith(QLatin1String("@@")) ? white : gfw;
        if (target.contains(pattern))
            continue;
        if (!target.isEmpty() && !target.endsWith(QLatin1Char('\n')))
            target += QLatin1Char('\n');
        target += pattern + QStringLiteral("$\n");
    }
}

} // namespace oracle
