// The client's configuration builder and the helper's configuration filter
// must agree on every route and entrance: what the builder sends, the helper
// takes, and what the builder leaves out or refuses, the helper would refuse.
// The inputs sit on and around the edges of every range the route rules know
// and of the machine's own networks, with prefixes shorter, equal and longer.

#include <gtest/gtest.h>

#include <set>
#include <utility>
#include <vector>

#include "AddressText.h"
#include "ConnectionTestSupport.h"
#include "Operands.h"
#include "OvpnConfigBuilder.h"
#include "OvpnConfigPolicy.h"
#include "RouteRules.h"

using namespace conntest;
using routerules::Ipv4Net;
using routerules::RouteRules;

namespace {

const char *const kAuthPath = "/run/velto/a.dat";
const QString kPlaceholderEntrance = QStringLiteral("198.51.100.10");

QString dotted(std::uint32_t v)
{
    return QString::fromStdString(zkhelper::Operands::formatIPv4(v));
}

QString maskText(int prefix)
{
    return dotted(prefix == 0 ? 0 : 0xFFFFFFFFu << (32 - prefix));
}

Ipv4Net net(const char *address, int prefix)
{
    return {*AddressText::parseIPv4(QString::fromLatin1(address)), prefix};
}

struct MachineCase
{
    const char *name;
    std::vector<Ipv4Net> networks;
};

std::vector<MachineCase> machines()
{
    return {
        {"no networks", {}},
        {"LAN, point-to-point peer, container bridge, carrier-grade NAT",
         {net("192.0.2.0", 24), net("10.8.0.1", 32), net("172.17.0.0", 16), net("100.64.0.0", 10),
          net("127.0.0.0", 8)}},
        {"this machine", RouteRules::machineNetworks()},
    };
}

// The ranges whose edges are tried: the rule's own, the machine's, and a few
// private and documentation ranges the rule does not know.
std::vector<Ipv4Net> edges(const std::vector<Ipv4Net> &machine)
{
    std::vector<Ipv4Net> out = RouteRules::reservedRanges();
    out.insert(out.end(), machine.begin(), machine.end());
    for (const Ipv4Net &n : {net("10.0.0.0", 8), net("172.16.0.0", 12), net("192.168.0.0", 16),
                             net("198.51.100.0", 24), net("203.0.113.7", 32)})
        out.push_back(n);
    return out;
}

// Addresses on and around each edge, each with a set of prefixes (host bits
// left in: both sides must read "127.255.255.255 mask 255.0.0.0" alike).
std::set<std::pair<std::uint32_t, int>> routeCandidates(const std::vector<Ipv4Net> &machine)
{
    std::set<std::pair<std::uint32_t, int>> out;
    for (const Ipv4Net &e : edges(machine)) {
        const std::uint32_t first = e.address & e.mask();
        const std::uint32_t last = first | ~e.mask();
        const std::uint32_t middle = first + ((last - first) / 2);
        for (std::uint32_t a : {first, last, first - 1, last + 1, middle}) {
            for (int p : {0, 1, e.prefix - 1, e.prefix, e.prefix + 1, 24, 32}) {
                if (p >= 0 && p <= 32)
                    out.insert({a, p});
            }
        }
    }
    return out;
}

std::set<std::uint32_t> entranceCandidates(const std::vector<Ipv4Net> &machine)
{
    std::set<std::uint32_t> out;
    for (const auto &[address, prefix] : routeCandidates(machine))
        out.insert(address);
    return out;
}

OvpnConfigBuilder::Input baseInput(const std::vector<Ipv4Net> &machine)
{
    OvpnConfigBuilder::Input in;
    in.way = line();
    in.certificateAuthority = testCa();
    in.staticKey = testStaticKey();
    in.authPath = QString::fromLatin1(kAuthPath);
    in.machineNetworks = machine;
    return in;
}

zkhelper::OvpnConfigPolicy::Verdict helperVerdict(const QString &config, const std::vector<Ipv4Net> &machine)
{
    return zkhelper::OvpnConfigPolicy::checkConfig(config.toStdString(), kAuthPath, machine);
}

} // namespace

TEST(RouteAgreement, EveryRouteFileLineIsSentOnlyWhenTheHelperTakesIt)
{
    for (const MachineCase &m : machines()) {
        SCOPED_TRACE(m.name);
        const auto base = OvpnConfigBuilder::build(baseInput(m.networks));
        ASSERT_TRUE(base.ok) << base.error.toStdString();
        ASSERT_TRUE(helperVerdict(base.config, m.networks).allowed);

        QString wholeFile;
        int kept = 0;
        int skipped = 0;
        for (const auto &[address, prefix] : routeCandidates(m.networks)) {
            const QString fileLine = dotted(address) + QStringLiteral(" mask ") + maskText(prefix);
            wholeFile += fileLine + QLatin1Char('\n');
            const QString routeLine =
                QStringLiteral("route ") + dotted(address) + QLatin1Char(' ') + maskText(prefix) + QStringLiteral(" vpn_gateway\n");

            QString error;
            QStringList skippedLines;
            const auto text =
                OvpnConfigBuilder::routeLines(fileLine, false, nullptr, &error, m.networks, &skippedLines);
            ASSERT_TRUE(text.has_value()) << fileLine.toStdString() << ": " << error.toStdString();
            const bool builderSends = !text->isEmpty();
            EXPECT_EQ(builderSends, skippedLines.isEmpty()) << fileLine.toStdString();
            if (builderSends)
                EXPECT_EQ(*text, routeLine);

            // The helper, given the configuration with this route in it.
            const auto verdict = helperVerdict(routeLine + base.config, m.networks);
            EXPECT_EQ(builderSends, verdict.allowed)
                << fileLine.toStdString() << ": builder " << (builderSends ? "sends it" : "skips it")
                << ", helper " << (verdict.allowed ? "takes it" : "refuses it (" + verdict.reason + ")");
            (builderSends ? kept : skipped) += 1;
        }
        // Both kinds occur, or the table proves nothing.
        EXPECT_GT(kept, 50);
        EXPECT_GT(skipped, 50);

        // The whole file at once, on a black-list line: what is built is taken.
        auto in = baseInput(m.networks);
        in.black = true;
        in.routeFileText = wholeFile;
        const auto whole = OvpnConfigBuilder::build(in);
        ASSERT_TRUE(whole.ok) << whole.error.toStdString();
        EXPECT_EQ(whole.routeNetworks.size(), kept);
        EXPECT_EQ(whole.skippedRoutes.size(), skipped);
        const auto verdict = helperVerdict(whole.config, m.networks);
        EXPECT_TRUE(verdict.allowed) << verdict.reason;
    }
}

TEST(RouteAgreement, AnEntranceIsUsedOnlyWhenTheHelperTakesIt)
{
    for (const MachineCase &m : machines()) {
        SCOPED_TRACE(m.name);
        const auto placeholder = OvpnConfigBuilder::build(baseInput(m.networks));
        ASSERT_TRUE(placeholder.ok) << placeholder.error.toStdString();
        int used = 0;
        int refused = 0;
        for (std::uint32_t address : entranceCandidates(m.networks)) {
            const QString ip = dotted(address);
            auto in = baseInput(m.networks);
            in.way.ip = ip;
            const auto built = OvpnConfigBuilder::build(in);
            // The configuration the builder would have written for this
            // entrance: its own when it built one, else the placeholder's
            // with the entrance put in.
            QString config = built.config;
            if (!built.ok) {
                EXPECT_EQ(built.fault, OvpnConfigBuilder::Fault::unusableEntrance) << ip.toStdString();
                config = QString(placeholder.config).replace(kPlaceholderEntrance, ip);
            }
            const auto verdict = helperVerdict(config, m.networks);
            EXPECT_EQ(built.ok, verdict.allowed)
                << ip.toStdString() << ": builder " << (built.ok ? "uses it" : "refuses it")
                << ", helper " << (verdict.allowed ? "takes it" : "refuses it (" + verdict.reason + ")");
            (built.ok ? used : refused) += 1;
        }
        EXPECT_GT(used, 20);
        EXPECT_GT(refused, 10);
    }
}
