#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <sys/types.h>

#include "TunnelHost.h"
#include "common/Crypto.h"
#include "device/Device.h"
#include "tun/NativeTun.h"

namespace tunnel {

// What the tests set on a tunnel host before Init (the host keeps no such
// setters of its own): the clock of the engine and the control tasks (the
// service time counts on it too), the interface list of the mobile flavour,
// the values shared by the tunnels of a process, the relays' local address.
struct TunnelHostTesting
{
    static void setClock(TunnelHost &host, std::shared_ptr<Clock> clock);
    static void setInterfaceLister(TunnelHost &host, std::shared_ptr<InterfaceLister> interfaces);
    static void setSharedState(TunnelHost &host, SharedState *shared);
    static void setRelayListenAddress(TunnelHost &host, const std::string &address);
};

} // namespace tunnel

namespace tunnel::test {

std::string base64(const crypto::Key &key);
crypto::Key keyFromHex(const std::string &hex);
std::string hex(crypto::Bytes bytes);

struct KeyPair {
    crypto::Key privateKey;
    crypto::Key publicKey;
    static KeyPair generate();
};

// An IPv4 UDP packet from `source` to `destination` (dotted quads) with a
// payload of `size` bytes of `fill`.
std::vector<std::uint8_t> ipv4Packet(const std::string &source, const std::string &destination, std::size_t size,
                                     std::uint8_t fill = 0xab);
std::vector<std::uint8_t> ipv6Packet(const std::string &source, const std::string &destination, std::size_t size);

// The Internet checksum's ones' complement sum of the big-endian 16-bit
// words of p[0, n) (an odd last byte padded with zero), added to `sum` and
// folded to 16 bits: 0xffff over a header or segment whose checksum holds.
std::uint16_t internetSum(const std::uint8_t *p, std::size_t n, std::uint32_t sum = 0);

// A SOCK_SEQPACKET pair standing in for a TUN descriptor: the device gets one
// end, the test reads and writes whole packets on the other.
class FakeTun
{
public:
    FakeTun();
    ~FakeTun();
    std::unique_ptr<NativeTun> take(bool mobileFraming = false);
    void write(const std::vector<std::uint8_t> &packet);
    // Waits up to `timeout` for a packet; empty when none came.
    std::vector<std::uint8_t> read(std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));
    int hostFd() const { return m_host; }

private:
    int m_host = -1;
    int m_device = -1;
};

// Polls `condition` every millisecond until it holds or `timeout` passes.
bool waitFor(const std::function<bool()> &condition, std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Two engines in one process over loopback UDP: `server` in the test-only
// listening mode on a free port, `client` configured like the host API does
// (six lines) towards it. Each has a FakeTun.
struct EnginePair {
    explicit EnginePair(DeviceOptions serverOptions = {}, DeviceOptions clientOptions = {});
    ~EnginePair();
    void start();

    KeyPair serverKeys = KeyPair::generate();
    KeyPair clientKeys = KeyPair::generate();
    FakeTun serverTun;
    FakeTun clientTun;
    std::unique_ptr<Device> server;
    std::unique_ptr<Device> client;
    std::uint16_t serverPort = 0;
    SharedState serverShared;
    SharedState clientShared;
};

// A program started from an argument vector (no shell, PATH searched), its
// standard output (and, with withErrors, its standard error) read through a
// pipe. Killed and reaped with the object unless stop() or finish() ended it.
class Program
{
public:
    Program() = default;
    Program(const Program &) = delete;
    Program &operator=(const Program &) = delete;
    ~Program();

    bool start(const std::vector<std::string> &argv, bool withErrors = true);
    // Reads until the output holds text; false when it did not within bound.
    bool waitForOutput(const std::string &text, std::chrono::milliseconds bound = std::chrono::seconds(10));
    // The next whole line of output within bound; "" when none came.
    std::string line(std::chrono::milliseconds bound = std::chrono::seconds(20));
    // SIGTERM, then (keeping what it writes on its way out) the exit status.
    int stop();
    // Reads the output to its end, then the exit status.
    int finish();
    const std::string &output() const { return m_seen; }

private:
    bool readMore(std::chrono::steady_clock::time_point deadline);
    int reap();

    pid_t m_pid = -1;
    int m_out = -1;
    std::string m_seen;
    std::size_t m_lineStart = 0;
};

// Runs `body` in a child process that sees `hosts` as its /etc/hosts (a
// mount namespace of its own, inside a user namespace when not root), so a
// test can give a name the addresses it needs. Answers the body's answer
// ("" for success), or nullopt when the system offers no such namespace.
std::optional<std::string> withHosts(const std::string &hosts, const std::function<std::string()> &body);

// The addresses the system resolver gives for `host`, in its order, as text
// without port ("" entries are impossible); empty when it gives none.
std::vector<std::string> resolvedAddresses(const std::string &host);

} // namespace tunnel::test
