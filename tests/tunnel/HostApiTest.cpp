#include <gtest/gtest.h>

#include "HostApi.h"
#include "TunnelHost.h"
#include "TunnelTestSupport.h"

#include "tun/InterfaceSetup.h"
#include "tun/NativeTun.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <ctime>
#include <filesystem>
#include <functional>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace tunnel;
using namespace tunnel::test;

namespace {

// A text the C entry points return, released as the host would.
std::string take(char *text)
{
    EXPECT_NE(text, nullptr);
    std::string out = text ? text : "";
    FreeText(text);
    return out;
}

} // namespace

// Init, Start, GetDomain and CreateTun as the host reaches them: through C
// linkage, texts in and out, a callback table.
TEST(HostApiTest, TheCEntryPointsAnswerAsTheHostReadsThem)
{
    EXPECT_EQ(take(Init(0, "{}")), "tun fd有误:0");
    EXPECT_EQ(take(Init(-3, nullptr)), "tun fd有误:-3");
    EXPECT_EQ(take(Start(nullptr)), "callback required");
    EXPECT_EQ(take(GetDomain(nullptr, nullptr, 0)), "");

    const auto answer = nlohmann::json::parse(take(CreateTun("eth0")));
    EXPECT_EQ(answer.dump(), "{\"err_msg\":\"Interface name must be utun[0-9]*\",\"tun_fd\":0}");

    // A tunnel to a UDP endpoint nobody answers: Init configures it, Start
    // runs it on the host's thread until it is ended.
    char pattern[] = "/tmp/velto-api-XXXXXX";
    const std::string dir = mkdtemp(pattern);
    const KeyPair own = KeyPair::generate();
    const KeyPair their = KeyPair::generate();
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair), 0);
    const std::string config = "{\"own_private\":\"" + base64(own.privateKey) + "\",\"their_public\":\""
        + base64(their.publicKey) + "\",\"endpoint\":\"127.0.0.1:9\",\"log_path\":\"" + dir
        + "/tunnel.log\",\"ts\":" + std::to_string(std::time(nullptr) + 3600) + "}";
    ASSERT_EQ(take(Init(pair[1], config.c_str())), "");

    struct Seen
    {
        std::atomic<int> descriptors {0};
    } seen;
    TunnelCallbacks callbacks {};
    callbacks.context = &seen;
    callbacks.CallFd = [](void *context, int fd) {
        ++static_cast<Seen *>(context)->descriptors;
        ::close(fd);
    };
    std::string started = "not returned";
    std::thread run([&] { started = take(Start(&callbacks)); });
    EXPECT_TRUE(waitFor([] { return TunnelHost::process().running(); }));
    EXPECT_TRUE(waitFor([&] { return seen.descriptors.load() >= 1; })) << "the UDP socket reaches the host";
    TunnelHost::process().stop();
    run.join();
    EXPECT_EQ(started, "");
    ::close(pair[0]);
    std::filesystem::remove_all(dir);
}

// CreateTun's interface carries the offload header, or with the offload
// step off (VELTO_TUN_OFFLOAD=0) bare packets; wrapped with the mobile
// framing it must still read and write whole IP packets (it used to look
// for the 4-byte family header that such a descriptor never carries).
TEST(HostApiRoot, CreateTunWithTheMobileFramingCarriesPackets)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root: creates a TUN interface";
    const struct {
        const char *name;
        std::function<int(std::string &)> create;
    } ways[] = {{"the host API's CreateTun",
                 [](std::string &error) {
                     const auto answer = nlohmann::json::parse(take(CreateTun("utun47")));
                     error = answer["err_msg"].get<std::string>();
                     return answer["tun_fd"].get<int>();
                 }},
                {"with the offload header", [](std::string &error) { return NativeTun::CreateTun("utun47", error, nullptr, true); }},
                {"without the offload header",
                 [](std::string &error) { return NativeTun::CreateTun("utun47", error, nullptr, false); }}};
    for (const auto &way : ways) {
        SCOPED_TRACE(way.name);
        std::string failure;
        // In a network namespace of this thread's own: nothing of it reaches the machine.
        std::thread inNamespace([&] {
            if (unshare(CLONE_NEWNET) != 0) {
                failure = "unshare: " + std::string(strerror(errno));
                return;
            }
            std::string error;
            const int fd = way.create(error);
            if (fd <= 0) {
                failure = "CreateTun: " + error;
                return;
            }
            auto tun = NativeTun::CreateTUNFromFile(fd, true, error);
            InterfaceAddress address;
            parseInterfaceAddress("10.213.0.1/24", address);
            if (!tun || !configureInterface("utun47", address, 1420, error)) {
                failure = "set up: " + error;
                return;
            }
            // A datagram for the interface's network goes into the tunnel.
            const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            sockaddr_in to {};
            to.sin_family = AF_INET;
            to.sin_port = htons(9);
            inet_pton(AF_INET, "10.213.0.2", &to.sin_addr);
            const char payload[] = "through the tunnel";
            sendto(s, payload, sizeof payload, 0, reinterpret_cast<sockaddr *>(&to), sizeof to);
            ::close(s);
            // One from the tunnel is to reach a socket of this machine.
            const int r = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            sockaddr_in own {};
            own.sin_family = AF_INET;
            own.sin_port = htons(12345);
            inet_pton(AF_INET, "10.213.0.1", &own.sin_addr);
            bind(r, reinterpret_cast<sockaddr *>(&own), sizeof own);
            struct Close {
                int fd;
                ~Close() { ::close(fd); }
            } closeSocket{r};
            // Should no packet come out whole, closing the device ends the wait.
            std::mutex lock;
            std::condition_variable done;
            bool finished = false;
            std::thread watchdog([&] {
                std::unique_lock g(lock);
                if (!done.wait_for(g, std::chrono::seconds(10), [&] { return finished; }))
                    tun->close();
            });
            struct Stop {
                std::mutex &lock;
                std::condition_variable &done;
                bool &finished;
                std::thread &watchdog;
                ~Stop()
                {
                    {
                        std::lock_guard g(lock);
                        finished = true;
                    }
                    done.notify_all();
                    watchdog.join();
                }
            } stop{lock, done, finished, watchdog};
            std::vector<std::uint8_t> buffer(1700);
            bool read = false;
            for (int attempt = 0; attempt < 20 && !read; ++attempt) { // the kernel may send its own packets first
                const long n = tun->Read(buffer.data(), buffer.size(), 16, error);
                if (n < 0) {
                    failure = "read: " + error;
                    return;
                }
                const std::uint8_t *p = buffer.data() + 16;
                if (n >= 28 && p[0] == 0x45 && p[9] == 17 && p[16] == 10 && p[17] == 213 && p[18] == 0 && p[19] == 2) {
                    if (std::string(reinterpret_cast<const char *>(p + 28)) != payload) {
                        failure = "the payload came out changed";
                        return;
                    }
                    read = true;
                }
            }
            if (!read) {
                failure = "no IPv4 packet for 10.213.0.2 came out of the interface";
                return;
            }
            const auto packet = ipv4Packet("10.213.0.2", "10.213.0.1", 21, 0x61);
            std::copy(packet.begin(), packet.end(), buffer.begin() + 16);
            if (tun->Write(buffer.data(), 16 + packet.size(), 16, error) < 0) {
                failure = "write: " + error;
                return;
            }
            timeval wait {5, 0};
            setsockopt(r, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
            char got[64] = {};
            if (recv(r, got, sizeof got, 0) != 21 || std::string(got) != std::string(21, 'a'))
                failure = "the datagram written to the interface did not arrive whole";
        });
        inNamespace.join();
        EXPECT_EQ(failure, "");
    }
}
