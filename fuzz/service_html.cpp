// The service's HTML as the text view is given it (ServiceHtml::write): any
// bytes, read as UTF-8. Whatever comes in, what is written is HTML of our own
// form: every "<" starts one of the elements the writer writes, every
// element is closed, in the right order, and the nesting, the element count
// and the text stay within the writer's bounds. Any difference aborts.
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "ServiceHtml.h"

namespace {

using content::ServiceHtml;

void check(bool holds)
{
    if (!holds)
        std::abort();
}

void checkWritten(const QString &written)
{
    static const QRegularExpression tag(
        QStringLiteral("<(/?)(p|div|h[1-6]|pre|ul|ol|li|blockquote|table|tr|td|th|b|strong|i|em|u|s|sub|sup|code|"
                       "span|font|a|br|hr|img)((?: [a-z]+=\"[^\"<>]*\")*)>"));
    static const QStringList voids{QStringLiteral("br"), QStringLiteral("hr"), QStringLiteral("img")};
    check(written.size() <= ServiceHtml::kMaxOutput);
    QStringList open;
    int depth = 0, tables = 0, indents = 0, tags = 0, characters = 0;
    for (qsizetype i = 0; i < written.size();) {
        if (written.at(i) != QLatin1Char('<')) {
            check(written.at(i) != QLatin1Char('>'));
            ++characters;
            ++i;
            continue;
        }
        const QRegularExpressionMatch m = tag.match(written, i, QRegularExpression::NormalMatch,
                                                    QRegularExpression::AnchorAtOffsetMatchOption);
        check(m.hasMatch());
        const QString name = m.captured(2);
        const bool closing = !m.captured(1).isEmpty();
        i = m.capturedEnd();
        if (closing) {
            check(!open.isEmpty() && open.last() == name && m.captured(3).isEmpty());
            open.removeLast();
            tables -= name == QLatin1String("table") ? 1 : 0;
            indents -= name == QLatin1String("ul") || name == QLatin1String("ol") || name == QLatin1String("blockquote");
            continue;
        }
        ++tags;
        if (voids.contains(name))
            continue;
        open << name;
        tables += name == QLatin1String("table") ? 1 : 0;
        indents += name == QLatin1String("ul") || name == QLatin1String("ol") || name == QLatin1String("blockquote");
        depth = std::max<int>(depth, int(open.size()));
        check(tables <= ServiceHtml::kMaxTableDepth && indents <= ServiceHtml::kMaxIndentDepth);
    }
    check(open.isEmpty());
    check(depth <= ServiceHtml::kMaxDepth + 1); // a link keeps one more level
    check(tags <= ServiceHtml::kMaxElements);
    // Escaped characters count more than once here; the text never exceeds
    // five times the budget (each is at most "&quot;" long).
    check(characters <= 6 * ServiceHtml::kMaxCharacters);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    checkWritten(ServiceHtml::write(QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size))));
    return 0;
}
