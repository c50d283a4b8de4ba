// The proxy client's outside text: links split out of a feed or an opened
// text, the link count, and user rules appended to the ACL files. Each is
// checked against its definition written out plainly (ProxyTextOracles.h:
// search the whole text again after each removed match; search the whole
// ACL text for each rule), so any difference aborts.
//
// The first byte chooses what the rest is, as UTF-8: 0-2 a text and the
// pattern "ssr://([A-Za-z0-9_-]+)", "ss://([A-Za-z0-9_-]+)" or
// "MAX=[0-9]+"; 3 the same as UTF-16 units (lone surrogates included) with
// the first pattern; 4 a feed (links, link count, each link read); 5 the
// white-list ACL, the GFW ACL and the user rules, separated by NUL bytes.
#include <QByteArray>
#include <QCoreApplication>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "../tests/proxy/ProxyTextOracles.h"
#include "PACUtils.h"
#include "ProxyLinks.h"
#include "Subscribe.h"

namespace {

QCoreApplication &application()
{
    static int argc = 1;
    static char name[] = "fuzz_proxy_text";
    static char *argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

void check(bool same)
{
    if (!same)
        std::abort();
}

const QString kPatterns[] = {QStringLiteral("ssr://([A-Za-z0-9_-]+)"), QStringLiteral("ss://([A-Za-z0-9_-]+)"),
                             QStringLiteral("MAX=[0-9]+")};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static QCoreApplication &app = application();
    (void)app;
    if (size == 0)
        return 0;
    const QByteArray rest(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    const QString text = QString::fromUtf8(rest);
    switch (data[0] % 6) {
    case 0:
    case 1:
    case 2: {
        const QString &pattern = kPatterns[data[0] % 6];
        check(RegexMatches(text, pattern) == oracle::matchesOneByOne(text, pattern));
        break;
    }
    case 3: {
        QString units(rest.size() / 2, Qt::Uninitialized);
        std::memcpy(units.data(), rest.constData(), size_t(units.size()) * sizeof(QChar));
        check(RegexMatches(units, kPatterns[0]) == oracle::matchesOneByOne(units, kPatterns[0]));
        break;
    }
    case 4: {
        const QStringList links = feedLinks(text);
        check(links == oracle::matchesOneByOne(text, kPatterns[0]));
        const QStringList markers = oracle::matchesOneByOne(text, kPatterns[2]);
        const qint64 count = feedMaxCount(text);
        check(markers.isEmpty() ? count == -1 : (count == -1 || count == markers.first().mid(4).toLongLong()));
        for (const QString &link : links)
            (void)ParseProxyURL(link);
        break;
    }
    default: {
        const QStringList parts = text.split(QChar(0));
        QString white = parts.value(0), gfw = parts.value(1);
        QString whiteAlone = white, gfwAlone = gfw;
        const QStringList rules = PACRules::splitLines(parts.mid(2).join(QLatin1Char('\n')));
        PACRules::appendAclLines(white, gfw, rules);
        oracle::appendAclLinesOneByOne(whiteAlone, gfwAlone, rules);
        check(white == whiteAlone && gfw == gfwAlone);
        break;
    }
    }
    return 0;
}
