// Root tests: two engines (the stand-alone tunnel_peer program) in two
// network namespaces joined by a veth pair, with real TUN devices: ping and
// an iperf3 transfer through the tunnel, then a teardown that leaves no
// device, route, namespace or process behind.
#include "TunnelTestSupport.h"

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <sstream>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>


namespace tunnel::test {
namespace {

struct Result {
    int status = -1;
    std::string output;
};

// Runs argv (no shell) and collects stdout and stderr.
Result run(const std::vector<std::string> &argv)
{
    Program program;
    Result result;
    if (!program.start(argv))
        return result;
    result.status = program.finish();
    result.output = program.output();
    return result;
}

bool have(const char *tool)
{
    return run({"sh", "-c", std::string("command -v ") + tool}).status == 0;
}

class TunnelE2E : public ::testing::Test
{
protected:
    std::string tag = "vt" + std::to_string(getpid());
    std::string nsA = tag + "a", nsB = tag + "b";
    bool created = false;
    std::vector<std::string> more; // further namespaces of a test

    void SetUp() override
    {
        if (geteuid() != 0)
            GTEST_SKIP() << "needs root: network namespaces and TUN devices";
        for (const char *tool : {"ip", "ping", "iperf3"})
            if (!have(tool))
                GTEST_SKIP() << tool << " is not installed (scripts/install-deps.sh)";
        ASSERT_EQ(access("/dev/net/tun", R_OK | W_OK), 0) << "no /dev/net/tun";
        ip({"netns", "add", nsA});
        ip({"netns", "add", nsB});
        created = true;
        ip({"link", "add", tag + "0", "netns", nsA, "type", "veth", "peer", "name", tag + "1", "netns", nsB});
        ip({"-n", nsA, "addr", "add", "198.51.100.1/24", "dev", tag + "0"});
        ip({"-n", nsB, "addr", "add", "198.51.100.2/24", "dev", tag + "1"});
        for (const std::string &ns : {nsA, nsB})
            ip({"-n", ns, "link", "set", "lo", "up"});
        ip({"-n", nsA, "link", "set", tag + "0", "up"});
        ip({"-n", nsB, "link", "set", tag + "1", "up"});
    }
    void TearDown() override
    {
        if (created) {
            run({"ip", "netns", "del", nsA});
            run({"ip", "netns", "del", nsB});
        }
        for (const std::string &ns : more)
            run({"ip", "netns", "del", ns});
    }
    // Sends `bytes` bytes of a fixed pseudo-random stream from namespace
    // `from` to a receiver at `address` in namespace `to`, which must report
    // the count and SHA-256 of what was sent.
    void expectStreamArrivesWhole(const std::string &from, const std::string &to, const std::string &address,
                                  const std::string &bytes = "24000007");
    void addNamespace(const std::string &ns)
    {
        ip({"netns", "add", ns});
        more.push_back(ns);
        ip({"-n", ns, "link", "set", "lo", "up"});
    }
    // A counter of the kernel's protocol statistics in `ns`: `file` is
    // "snmp" (group "Tcp", name "InCsumErrors") or "snmp6" (name
    // "Udp6InCsumErrors", no group); -1 when it is not there.
    long long counter(const std::string &ns, const std::string &file, const std::string &group, const std::string &name)
    {
        const Result table = run(inNs(ns, {"cat", "/proc/net/" + file}));
        std::istringstream lines(table.output);
        std::string names, values;
        if (group.empty()) {
            while (std::getline(lines, names)) {
                std::istringstream line(names);
                std::string key;
                long long value = 0;
                if (line >> key >> value && key == name)
                    return value;
            }
            return -1;
        }
        while (std::getline(lines, names) && std::getline(lines, values)) {
            std::istringstream n(names), v(values);
            std::string key, ignored;
            n >> key;
            v >> ignored;
            if (key != group + ":")
                continue;
            long long value = 0;
            while (n >> key && v >> value)
                if (key == name)
                    return value;
        }
        return -1;
    }
    void ip(const std::vector<std::string> &args)
    {
        std::vector<std::string> argv = {"ip"};
        argv.insert(argv.end(), args.begin(), args.end());
        const Result result = run(argv);
        ASSERT_EQ(result.status, 0) << "ip failed: " << result.output;
    }
    std::vector<std::string> inNs(const std::string &ns, std::vector<std::string> argv)
    {
        argv.insert(argv.begin(), {"ip", "netns", "exec", ns});
        return argv;
    }
};

TEST_F(TunnelE2E, PingAndIperfThroughTheTunnelThenNothingIsLeft)
{
    const KeyPair a = KeyPair::generate(), b = KeyPair::generate();
    Program server, client;
    ASSERT_TRUE(server.start(inNs(nsB, {TUNNEL_PEER_PATH, "--tun", "utun3", "--private", base64(b.privateKey), "--peer",
                                       base64(a.publicKey), "--listen", "51820"})));
    ASSERT_TRUE(server.waitForOutput("ready utun3")) << server.output();
    ASSERT_TRUE(client.start(inNs(nsA, {TUNNEL_PEER_PATH, "--tun", "utun3", "--private", base64(a.privateKey), "--peer",
                                       base64(b.publicKey), "--endpoint", "198.51.100.2:51820", "--keepalive", "15",
                                       "--address", "10.77.0.1/24"})));
    ASSERT_TRUE(client.waitForOutput("ready utun3")) << client.output();
    // The client's interface is the engine's to set up; the server's is the test's.
    ip({"-n", nsB, "addr", "add", "10.77.0.2/24", "dev", "utun3"});
    ip({"-n", nsB, "link", "set", "utun3", "mtu", "1420", "up"});

    const Result ping = run(inNs(nsA, {"ping", "-c", "3", "-i", "0.2", "-W", "5", "10.77.0.2"}));
    EXPECT_EQ(ping.status, 0) << ping.output;
    EXPECT_NE(ping.output.find("3 received"), std::string::npos) << ping.output;

    Program iperfServer;
    ASSERT_TRUE(iperfServer.start(inNs(nsB, {"iperf3", "-s", "-1", "-B", "10.77.0.2", "--forceflush"})));
    ASSERT_TRUE(iperfServer.waitForOutput("Server listening")) << iperfServer.output();
    const Result iperf = run(inNs(nsA, {"iperf3", "-c", "10.77.0.2", "-t", "2", "-J"}));
    ASSERT_EQ(iperf.status, 0) << iperf.output;
    const std::size_t received = iperf.output.find("\"sum_received\"");
    ASSERT_NE(received, std::string::npos) << iperf.output;
    const std::size_t bytesAt = iperf.output.find("\"bytes\":", received);
    ASSERT_NE(bytesAt, std::string::npos);
    const double bytes = std::stod(iperf.output.substr(bytesAt + 8));
    EXPECT_GT(bytes, 1e6) << "at least a megabyte went through the tunnel";
    iperfServer.finish(); // one test (-1), then it ends

    EXPECT_EQ(client.stop(), 0) << client.output();
    EXPECT_EQ(server.stop(), 0) << server.output();
    for (const std::string &ns : {nsA, nsB}) {
        SCOPED_TRACE(ns);
        EXPECT_NE(run({"ip", "-n", ns, "link", "show", "utun3"}).status, 0) << "the TUN device went with its process";
        const Result routes = run({"ip", "-n", ns, "route", "show"});
        EXPECT_EQ(routes.output.find("10.77.0."), std::string::npos) << routes.output;
    }
    run({"ip", "netns", "del", nsA});
    run({"ip", "netns", "del", nsB});
    created = false;
    const Result namespaces = run({"ip", "netns", "list"});
    EXPECT_EQ(namespaces.output.find(tag), std::string::npos) << namespaces.output;
    const Result links = run({"ip", "link", "show"});
    EXPECT_EQ(links.output.find(tag), std::string::npos) << "no veth end is left in the host: " << links.output;
    const Result processes = run({"pgrep", "-f", std::string("tunnel_peer --tun utun3 --private ") + base64(a.privateKey)});
    EXPECT_NE(processes.status, 0) << processes.output;
}

TEST_F(TunnelE2E, ThePeerLearnsTheClientsNewAddressAfterItMoves)
{
    // The listening engine answers the last authenticated source: when the
    // client's socket is replaced (a new local port), traffic still flows.
    const KeyPair a = KeyPair::generate(), b = KeyPair::generate();
    Program server, client;
    ASSERT_TRUE(server.start(inNs(nsB, {TUNNEL_PEER_PATH, "--tun", "utun4", "--private", base64(b.privateKey), "--peer",
                                       base64(a.publicKey), "--listen", "51821"})));
    ASSERT_TRUE(server.waitForOutput("ready utun4")) << server.output();
    ip({"-n", nsB, "addr", "add", "10.78.0.2/24", "dev", "utun4"});
    ip({"-n", nsB, "link", "set", "utun4", "up"});
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(client.start(inNs(nsA, {TUNNEL_PEER_PATH, "--tun", "utun4", "--private", base64(a.privateKey),
                                           "--peer", base64(b.publicKey), "--endpoint", "198.51.100.2:51821",
                                           "--address", "10.78.0.1/24"})));
        ASSERT_TRUE(client.waitForOutput("ready utun4")) << client.output();
        const Result ping = run(inNs(nsA, {"ping", "-c", "2", "-i", "0.2", "-W", "5", "10.78.0.2"}));
        EXPECT_EQ(ping.status, 0) << ping.output;
        EXPECT_EQ(client.stop(), 0);
    }
    EXPECT_EQ(server.stop(), 0);
}

// A stream of known bytes through the tunnel: the receiver prints the byte
// count and SHA-256 of what arrived, the sender those of what it sent (odd
// write sizes, an odd total). TCP's checksum alone would not catch a payload
// cut or joined wrongly where the kernel is told the checksum is to be done.
const char *kStreamReceiver = R"(
import hashlib, socket, sys
s = socket.socket(socket.AF_INET6 if ':' in sys.argv[1] else socket.AF_INET)
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind((sys.argv[1], 5201))
s.listen(1)
print('listening', flush=True)
c, _ = s.accept()
h, n = hashlib.sha256(), 0
while True:
    d = c.recv(1 << 20)
    if not d:
        break
    h.update(d)
    n += len(d)
print('got', n, h.hexdigest(), flush=True)
)";
const char *kStreamSender = R"(
import hashlib, random, socket, sys
data = random.Random(39).randbytes(int(sys.argv[2]) if len(sys.argv) > 2 else 24_000_007)
s = socket.create_connection((sys.argv[1], 5201), timeout=60)
at, size = 0, 1
while at < len(data):
    s.sendall(data[at:at + size])
    at += size
    size = size * 7 % 65521 + 1
s.shutdown(socket.SHUT_WR)
s.recv(1)
print('sent', len(data), hashlib.sha256(data).hexdigest(), flush=True)
)";

void TunnelE2E::expectStreamArrivesWhole(const std::string &from, const std::string &to, const std::string &address,
                                         const std::string &bytes)
{
    Program receiver;
    ASSERT_TRUE(receiver.start(inNs(to, {"python3", "-c", kStreamReceiver, address})));
    ASSERT_TRUE(receiver.waitForOutput("listening")) << receiver.output();
    const Result sent = run(inNs(from, {"python3", "-c", kStreamSender, address, bytes}));
    ASSERT_EQ(sent.status, 0) << sent.output;
    receiver.line(std::chrono::seconds(60));
    receiver.finish();
    const std::size_t at = sent.output.find("sent ");
    ASSERT_NE(at, std::string::npos) << sent.output;
    std::string expected = "got " + sent.output.substr(at + 5);
    expected.erase(expected.find_last_not_of("\n") + 1);
    EXPECT_NE(receiver.output().find(expected), std::string::npos)
        << "sent: " << sent.output << "received: " << receiver.output();
}

// One engine with every batching step of the data path (TUN segmentation
// offload, joined TUN writes, UDP GSO and GRO, multi-packet calls, the
// pipeline), the other with none of them: it reads and sends one plain
// packet per call. IPv4 and IPv6 inside the tunnel, both ways: odd ping
// sizes up to the tunnel's MTU arrive, and a byte stream arrives whole.
TEST_F(TunnelE2E, BatchedAndPlainEnginesCarryIPv4AndIPv6BothWaysIntact)
{
    for (const char *tool : {"python3"})
        if (!have(tool))
            GTEST_SKIP() << tool << " is not installed";
    const KeyPair a = KeyPair::generate(), b = KeyPair::generate();
    Program server, client;
    ASSERT_TRUE(server.start(inNs(nsB, {"env", "VELTO_TUN_OFFLOAD=0", "VELTO_TUN_COALESCE=0", "VELTO_UDP_GSO=0",
                                       "VELTO_UDP_GRO=0", "VELTO_BATCH=0", "VELTO_PIPELINE=0", TUNNEL_PEER_PATH,
                                       "--tun", "utun5", "--private", base64(b.privateKey), "--peer",
                                       base64(a.publicKey), "--listen", "51825", "--allowed", "::/0"})));
    ASSERT_TRUE(server.waitForOutput("ready utun5")) << server.output();
    EXPECT_NE(server.output().find("data path tun-offload=0 tun-coalesce=0 udp-gso=0 udp-gro=0 batch=0 pipeline=0"),
              std::string::npos) << server.output();
    ASSERT_TRUE(client.start(inNs(nsA, {"env", "-u", "VELTO_TUN_OFFLOAD", "-u", "VELTO_UDP_GSO", "-u",
                                       "VELTO_UDP_GRO", "-u", "VELTO_BATCH", "-u", "VELTO_TUN_COALESCE",
                                       "VELTO_PIPELINE=1", TUNNEL_PEER_PATH, "--tun", "utun5", "--private",
                                       base64(a.privateKey), "--peer", base64(b.publicKey), "--endpoint",
                                       "198.51.100.2:51825", "--address", "10.79.0.1/24", "--allowed", "::/0"})));
    ASSERT_TRUE(client.waitForOutput("ready utun5")) << client.output();
    EXPECT_NE(client.output().find("data path tun-offload=1 tun-coalesce=1 udp-gso=1 udp-gro=1 batch=1 pipeline=1"),
              std::string::npos) << client.output();
    ip({"-n", nsA, "addr", "add", "fd39::1/64", "dev", "utun5", "nodad"});
    ip({"-n", nsB, "addr", "add", "10.79.0.2/24", "dev", "utun5"});
    ip({"-n", nsB, "addr", "add", "fd39::2/64", "dev", "utun5", "nodad"});
    ip({"-n", nsB, "link", "set", "utun5", "mtu", "1420", "up"});

    const struct {
        const char *address;
        int largest; // the tunnel's MTU less the IP and ICMP headers
    } families[] = {{"10.79.0.2", 1420 - 28}, {"fd39::2", 1420 - 48}};
    for (const auto &family : families) {
        for (const int size : {1, 333, 1001, family.largest - 1, family.largest}) {
            SCOPED_TRACE(testing::Message() << family.address << " ping of " << size << " bytes");
            const Result ping = run(inNs(nsA, {"ping", "-c", "1", "-W", "5", "-M", "do", "-s",
                                               std::to_string(size), family.address}));
            EXPECT_EQ(ping.status, 0) << ping.output;
        }
    }
    const struct {
        std::string from, to, address;
    } streams[] = {{nsA, nsB, "10.79.0.2"}, {nsB, nsA, "10.79.0.1"}, {nsA, nsB, "fd39::2"}, {nsB, nsA, "fd39::1"}};
    for (const auto &stream : streams) {
        SCOPED_TRACE(stream.from + " -> " + stream.address);
        expectStreamArrivesWhole(stream.from, stream.to, stream.address);
    }
    EXPECT_EQ(client.stop(), 0) << client.output();
    EXPECT_EQ(server.stop(), 0) << server.output();
}

// A path that damages TCP data before the tunnel, after its sender's
// checksum: a sender in a namespace of its own reaches the tunnel through a
// hop (tcp_segment_flipper) that changes one payload byte of every 40th
// segment, then a router namespace whose engine carries the stream to the
// far end. Whether the far end joins what it writes to its TUN device or
// writes each segment alone, the kernel there drops every damaged segment
// (and counts it), TCP sends it again, and the receiver has the stream as
// it was sent.
TEST_F(TunnelE2E, SegmentsDamagedBeforeTheTunnelAreDroppedAtItsFarEndJoinedWritesOrNot)
{
    if (!have("python3"))
        GTEST_SKIP() << "python3 is not installed";
    const std::string nsS = tag + "s", nearEnd = tag + "n", farEnd = tag + "f";
    addNamespace(nsS);
    ASSERT_EQ(run(inNs(nsA, {"sysctl", "-qw", "net.ipv4.ip_forward=1"})).status, 0);
    const KeyPair a = KeyPair::generate(), b = KeyPair::generate();
    for (const bool joined : {true, false}) {
        SCOPED_TRACE(joined ? "the far end joins its TUN writes" : "the far end writes each segment alone");
        const std::string port = joined ? "51830" : "51831";
        Program flipper, server, client;
        ASSERT_TRUE(flipper.start(inNs(nsA, {TCP_SEGMENT_FLIPPER_PATH, "--near", nearEnd, "--far", farEnd, "--every",
                                             "40"})));
        ASSERT_TRUE(flipper.waitForOutput("ready")) << flipper.output();
        ip({"-n", nsA, "link", "set", nearEnd, "netns", nsS});
        ip({"-n", nsS, "addr", "add", "10.81.0.2/24", "dev", nearEnd});
        ip({"-n", nsS, "link", "set", nearEnd, "mtu", "1420", "up"});
        ip({"-n", nsS, "route", "add", "10.80.0.0/24", "dev", nearEnd});
        ip({"-n", nsA, "addr", "add", "10.81.0.1/24", "dev", farEnd});
        ip({"-n", nsA, "link", "set", farEnd, "mtu", "1420", "up"});

        ASSERT_TRUE(server.start(inNs(nsB, {"env", "-u", "VELTO_TUN_OFFLOAD", joined ? "-u" : "VELTO_TUN_COALESCE=0",
                                           joined ? "VELTO_TUN_COALESCE" : "VELTO_TUN_OFFLOAD=1", TUNNEL_PEER_PATH,
                                           "--tun", "utun6", "--private", base64(b.privateKey), "--peer",
                                           base64(a.publicKey), "--listen", port})));
        ASSERT_TRUE(server.waitForOutput("ready utun6")) << server.output();
        EXPECT_NE(server.output().find(joined ? "tun-offload=1 tun-coalesce=1" : "tun-offload=1 tun-coalesce=0"),
                  std::string::npos) << server.output();
        ip({"-n", nsB, "addr", "add", "10.80.0.2/24", "dev", "utun6"});
        ip({"-n", nsB, "link", "set", "utun6", "mtu", "1420", "up"});
        ip({"-n", nsB, "route", "add", "10.81.0.0/24", "dev", "utun6"});
        ASSERT_TRUE(client.start(inNs(nsA, {TUNNEL_PEER_PATH, "--tun", "utun6", "--private", base64(a.privateKey),
                                           "--peer", base64(b.publicKey), "--endpoint", "198.51.100.2:" + port,
                                           "--address", "10.80.0.1/24"})));
        ASSERT_TRUE(client.waitForOutput("ready utun6")) << client.output();
        const Result ping = run(inNs(nsS, {"ping", "-c", "3", "-i", "0.2", "-W", "5", "10.80.0.2"}));
        ASSERT_EQ(ping.status, 0) << "the sender reaches the far end: " << ping.output;

        const long long droppedBefore = counter(nsB, "snmp", "Tcp", "InCsumErrors");
        expectStreamArrivesWhole(nsS, nsB, "10.80.0.2", "8000017");
        const long long dropped = counter(nsB, "snmp", "Tcp", "InCsumErrors") - droppedBefore;

        EXPECT_EQ(flipper.stop(), 0);
        unsigned long long flipped = 0, carried = 0;
        const std::size_t report = flipper.output().find("flipped ");
        ASSERT_NE(report, std::string::npos) << flipper.output();
        ASSERT_EQ(std::sscanf(flipper.output().c_str() + report, "flipped %llu of %llu", &flipped, &carried), 2);
        EXPECT_GT(flipped, 10u) << "the path damaged too little to prove anything";
        EXPECT_GE(dropped, 1) << "the far end's kernel dropped no damaged segment";
        EXPECT_LE(dropped, static_cast<long long>(flipped));
        EXPECT_EQ(client.stop(), 0) << client.output();
        EXPECT_EQ(server.stop(), 0) << server.output();
    }
}

// UDP datagrams sent from the engine's own machine, whose checksum computes
// to 0: the engine finishes the checksum the kernel left to it (the offload
// header's "needs checksum") and must send 0xffff, not 0x0000, which over
// IPv4 means "no checksum" and over IPv6 is refused (the far end's kernel
// drops the datagram). Every datagram arrives, over IPv6 as well, and the
// far end sees the checksum 0xffff on each.
TEST_F(TunnelE2E, UdpDatagramsWhoseChecksumComputesToZeroArriveWithTheChecksumFFFF)
{
    if (!have("python3"))
        GTEST_SKIP() << "python3 is not installed";
    const char *sender = R"(
import socket, struct, sys, time
def total(b):
    if len(b) % 2:
        b += b'\0'
    s = sum(struct.unpack('!%dH' % (len(b) // 2), b))
    while s >> 16:
        s = (s & 0xffff) + (s >> 16)
    return s
count = int(sys.argv[1])
for family, src, dst in ((socket.AF_INET, '10.82.0.1', '10.82.0.2'), (socket.AF_INET6, 'fd3a::1', 'fd3a::2')):
    s = socket.socket(family, socket.SOCK_DGRAM)
    s.bind((src, 5300))
    for i in range(count):
        body = bytearray(2) + (b'datagram %d ' % i) * (1 + i % 9)
        length = 8 + len(body)
        pseudo = socket.inet_pton(family, src) + socket.inet_pton(family, dst)
        pseudo += struct.pack('!BBH', 0, 17, length) if family == socket.AF_INET else struct.pack('!IxxxB', length, 17)
        header = struct.pack('!HHHH', 5300, 5301, length, 0)
        # The first two payload bytes make the sum 0xffff: the checksum computes to 0.
        body[0:2] = struct.pack('!H', 0xffff - total(pseudo + header + bytes(body)))
        s.sendto(body, (dst, 5301))
        time.sleep(0.002)
print('sent', flush=True)
)";
    const char *receiver = R"(
import select, socket, struct, sys, time
count = int(sys.argv[1])
kinds = {}
for family, address in ((socket.AF_INET, '10.82.0.2'), (socket.AF_INET6, 'fd3a::2')):
    u = socket.socket(family, socket.SOCK_DGRAM)
    u.bind((address, 5301))
    kinds[u] = (family, 'delivered')
    kinds[socket.socket(family, socket.SOCK_RAW, socket.IPPROTO_UDP)] = (family, 'seen')
delivered = {socket.AF_INET: 0, socket.AF_INET6: 0}
checksums = {socket.AF_INET: set(), socket.AF_INET6: set()}
print('listening', flush=True)
deadline = time.time() + 10
while time.time() < deadline and min(delivered.values()) < count:
    for s in select.select(list(kinds), [], [], 0.5)[0]:
        data = s.recv(65535)
        family, kind = kinds[s]
        if kind == 'delivered':
            delivered[family] += 1
            continue
        udp = data[(data[0] & 15) * 4:] if family == socket.AF_INET else data
        if struct.unpack('!H', udp[2:4])[0] == 5301:
            checksums[family].add('%04x' % struct.unpack('!H', udp[6:8])[0])
print('delivered', delivered[socket.AF_INET], delivered[socket.AF_INET6],
      'checksums', ','.join(sorted(checksums[socket.AF_INET])), ','.join(sorted(checksums[socket.AF_INET6])), flush=True)
)";
    const KeyPair a = KeyPair::generate(), b = KeyPair::generate();
    Program server, client;
    ASSERT_TRUE(server.start(inNs(nsB, {TUNNEL_PEER_PATH, "--tun", "utun7", "--private", base64(b.privateKey), "--peer",
                                       base64(a.publicKey), "--listen", "51832", "--allowed", "::/0"})));
    ASSERT_TRUE(server.waitForOutput("ready utun7")) << server.output();
    // The sending engine takes the checksums the kernel leaves to it.
    ASSERT_TRUE(client.start(inNs(nsA, {"env", "-u", "VELTO_TUN_OFFLOAD", TUNNEL_PEER_PATH, "--tun", "utun7",
                                       "--private", base64(a.privateKey), "--peer", base64(b.publicKey), "--endpoint",
                                       "198.51.100.2:51832", "--address", "10.82.0.1/24", "--allowed", "::/0"})));
    ASSERT_TRUE(client.waitForOutput("ready utun7")) << client.output();
    EXPECT_NE(client.output().find("tun-offload=1"), std::string::npos) << client.output();
    ip({"-n", nsA, "addr", "add", "fd3a::1/64", "dev", "utun7", "nodad"});
    ip({"-n", nsB, "addr", "add", "10.82.0.2/24", "dev", "utun7"});
    ip({"-n", nsB, "addr", "add", "fd3a::2/64", "dev", "utun7", "nodad"});
    ip({"-n", nsB, "link", "set", "utun7", "mtu", "1420", "up"});
    for (const char *address : {"10.82.0.2", "fd3a::2"}) {
        const Result ping = run(inNs(nsA, {"ping", "-c", "2", "-i", "0.2", "-W", "5", address}));
        ASSERT_EQ(ping.status, 0) << ping.output;
    }

    const long long refusedBefore = counter(nsB, "snmp6", "", "Udp6InCsumErrors");
    Program listening;
    ASSERT_TRUE(listening.start(inNs(nsB, {"python3", "-c", receiver, "40"})));
    ASSERT_TRUE(listening.waitForOutput("listening")) << listening.output();
    const Result sent = run(inNs(nsA, {"python3", "-c", sender, "40"}));
    ASSERT_EQ(sent.status, 0) << sent.output;
    listening.line(std::chrono::seconds(20));
    listening.finish();
    EXPECT_NE(listening.output().find("delivered 40 40 checksums ffff ffff"), std::string::npos) << listening.output();
    EXPECT_EQ(counter(nsB, "snmp6", "", "Udp6InCsumErrors"), refusedBefore) << "the far end refused datagrams";
    EXPECT_EQ(client.stop(), 0) << client.output();
    EXPECT_EQ(server.stop(), 0) << server.output();
}

} // namespace
} // namespace tunnel::test
