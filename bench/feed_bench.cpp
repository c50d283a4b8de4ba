// Outside text of the proxy client at the sizes it may come in: a
// subscription feed just under the 2 MiB limit split into links and merged
// into the profiles, crafted feeds that make a naive split walk back over
// the text after each link, and user rules appended to a large ACL file.
// Each must grow with its text, not with the text times its links or rules
// (a feed of this size once held the window for over a minute).
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "PACUtils.h"
#include "ProxyLinks.h"
#include "ProxyPaths.h"
#include "ServerProfile.h"
#include "Subscribe.h"

namespace {

// Links of distinct servers, one a line, until the feed's base64 nears 2 MiB.
const QString &decodedFeed()
{
    static const QString text = [] {
        QString feed;
        for (int i = 0; EncodeURLSafeBase64(feed).size() < Subscribe::kFeedLimit - 4096; ++i) {
            ServerProfile p;
            p.serverHost = QStringLiteral("node-%1.feed.example").arg(i);
            p.serverPort = quint16(1000 + i % 60000);
            p.password = QStringLiteral("password-%1").arg(i);
            p.ssrObfs = QStringLiteral("http_simple");
            p.remark = QStringLiteral("节点 %1").arg(i);
            p.ssrGroup = QStringLiteral("Feed");
            feed += p.shareText() + QLatin1Char('\n');
        }
        return feed + QStringLiteral("MAX=100000\n");
    }();
    return text;
}

void BM_FeedLinks(benchmark::State &state)
{
    const QString &text = decodedFeed();
    qsizetype links = 0;
    for (auto _ : state) {
        const QStringList found = feedLinks(text);
        links = found.size();
        benchmark::DoNotOptimize(found);
    }
    state.counters["links"] = double(links);
    state.counters["feed_bytes"] = double(EncodeURLSafeBase64(text).size());
}

// Into an empty list (every link added), then into the list it gave (every
// link already there).
void BM_FeedMerge(benchmark::State &state)
{
    const QStringList links = feedLinks(decodedFeed());
    const QList<ServerProfile> merged = mergeFeedLinks({}, links).result;
    const QList<ServerProfile> start = state.range(0) == 0 ? QList<ServerProfile>() : merged;
    for (auto _ : state) {
        const FeedMerge merge = mergeFeedLinks(start, links);
        benchmark::DoNotOptimize(merge);
    }
    state.counters["links"] = double(links.size());
}

// One real link whose share text is about `length` characters long.
QString longLink(qsizetype length)
{
    ServerProfile p;
    p.serverHost = QStringLiteral("crafted.feed.example");
    p.password = QStringLiteral("pw");
    p.ssrObfs = QStringLiteral("http_simple");
    p.ssrObfsParam = QString(length * 3 / 4, QLatin1Char('x'));
    return p.shareText();
}

// Decoded feeds built to make a split that walks back over the text after
// each match take time with the square (or cube) of its size.
enum Crafted
{
    // "s" x 24,000 and one long link: 32 KB of text; every "s" may begin a
    // link, so a walk back looks at each in turn.
    letterS,
    // "M" x 49,000 and "MAX=1": the link count's marker.
    letterM,
    // "ssr:/" n times, then "/A-" n times: each link taken joins the text
    // before it to the next "/A-", which makes one more link, n deep.
    nestedJoins,
};

QString craftedFeed(Crafted kind, qsizetype size)
{
    QString text;
    switch (kind) {
    case letterS:
        text = QString(size * 3 / 4, QLatin1Char('s')) + longLink(size / 4);
        break;
    case letterM:
        text = QString(size - 5, QLatin1Char('M')) + QStringLiteral("MAX=1");
        break;
    case nestedJoins:
        for (qsizetype i = 0; i < size / 8; ++i)
            text += QStringLiteral("ssr:/");
        for (qsizetype i = 0; i < size / 8; ++i)
            text += QStringLiteral("/A-");
        break;
    }
    return text;
}

// What a feed's answer goes through before the merge: decoding, its links
// and its link count (Subscribe::applyFeed and parseMaxCount).
void BM_CraftedFeed(benchmark::State &state)
{
    const auto kind = Crafted(state.range(0));
    const QString body = EncodeURLSafeBase64(craftedFeed(kind, state.range(1)));
    qsizetype links = 0;
    for (auto _ : state) {
        const QString decoded = DecodeURLSafeBase64(body).value_or(QString());
        const QStringList found = feedLinks(decoded);
        links = found.size();
        benchmark::DoNotOptimize(found);
        benchmark::DoNotOptimize(feedMaxCount(decoded));
    }
    state.counters["links"] = double(links);
    state.counters["feed_bytes"] = double(body.size());
}

// A downloaded ACL file of `bytes` and `rules` user rules of new domains,
// appended by the PAC regeneration (WriteGFWListACL, files in a throw-away
// home).
void BM_UserRulesAcl(benchmark::State &state)
{
    static QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    QDir().mkpath(ProxyPaths::rulesFolder());
    QByteArray acl = "[bypass_all]\n\n[proxy_list]\n";
    for (int i = 0; acl.size() < state.range(0); ++i)
        acl += "^(.*\\.)?listed-" + QByteArray::number(i) + "\\.example$\n";
    QStringList rules;
    for (int i = 0; i < state.range(1); ++i)
        rules << (i % 2 ? QStringLiteral("@@||direct-%1.example") : QStringLiteral("||*.proxied-%1.example")).arg(i);
    auto write = [&](const char *name) {
        QFile file(ProxyPaths::rulesFolder() + QLatin1String(name));
        if (!file.open(QIODevice::WriteOnly) || file.write(acl) != acl.size())
            state.SkipWithError("cannot write the ACL files");
    };
    for (auto _ : state) {
        state.PauseTiming();
        write("chn.acl");
        write("gfwlist.acl");
        state.ResumeTiming();
        WriteGFWListACL(rules);
    }
    state.counters["acl_bytes"] = double(acl.size());
    state.counters["rules"] = double(rules.size());
}

} // namespace

BENCHMARK(BM_FeedLinks)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FeedMerge)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
// The crafted feeds at the sizes first seen (32 KB, 49 k characters, 8 KB),
// then near the 2 MiB feed limit.
BENCHMARK(BM_CraftedFeed)
    ->Args({letterS, 32000})
    ->Args({letterM, 49005})
    ->Args({nestedJoins, 8000})
    ->Args({letterS, 1400000})
    ->Args({letterM, 1400000})
    ->Args({nestedJoins, 1400000})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UserRulesAcl)->Args({256 * 1024, 2000})->Args({4 * 1024 * 1024, 2000})->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv); // the resources and the home folder
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
