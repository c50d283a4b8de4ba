// Device records without traffic: load rule, pools, socket absence, key
// expiry; the log writer; the TUN device's framing and stop.
#include "TunnelTestSupport.h"

#include <algorithm>
#include <atomic>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <sys/socket.h>
#include <unistd.h>

#include "device/SetOperation.h"
#include "logger/Wlogger.h"

namespace tunnel::test {
namespace {

std::unique_ptr<Device> configured(std::shared_ptr<Clock> clock, const KeyPair &own, const KeyPair &their)
{
    auto device = Device::NewDevice(nullptr, optionsWith(std::move(clock)));
    EXPECT_EQ(SetOperation(*device, {"own_private=" + base64(own.privateKey), "own_public=" + base64(own.publicKey),
                                     "their_public=" + base64(their.publicKey), "allowed_ip=0.0.0.0/0"}),
              "");
    return device;
}

TEST(DeviceRecordsTest, FiveWaitingHandshakesMeanLoadForOneSecond)
{
    auto clock = std::make_shared<ManualClock>();
    auto device = Device::NewDevice(nullptr, optionsWith(clock));
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(device->handshakeQueue().tryPush(QueueHandshakeElement{1, 0, {}, nullptr}));
    EXPECT_FALSE(device->IsUnderLoad()) << "4 waiting";
    ASSERT_TRUE(device->handshakeQueue().tryPush(QueueHandshakeElement{1, 0, {}, nullptr}));
    EXPECT_TRUE(device->IsUnderLoad()) << "5 waiting";
    QueueHandshakeElement element;
    while (device->handshakeQueue().tryPop(element)) {
    }
    clock->advance(std::chrono::milliseconds(999));
    EXPECT_TRUE(device->IsUnderLoad()) << "still within the second";
    clock->advance(std::chrono::milliseconds(2));
    EXPECT_FALSE(device->IsUnderLoad());
    device->Close();
}

TEST(DeviceRecordsTest, PoolsHandOutTheirObjectsAndNoMore)
{
    auto device = Device::NewDevice(nullptr, optionsWith(std::make_shared<ManualClock>()));
    std::vector<MessageBuffer *> taken;
    for (int i = 0; i < 20; ++i)
        taken.push_back(device->receiveBuffers().TryGet());
    EXPECT_EQ(std::count(taken.begin(), taken.end(), nullptr), 0);
    EXPECT_EQ(device->receiveBuffers().TryGet(), nullptr) << "the 21st waits for a buffer to come back";
    device->receiveBuffers().Put(taken.back());
    taken.pop_back();
    EXPECT_NE(device->receiveBuffers().TryGet(), nullptr);
    device->Close();
    EXPECT_EQ(device->receiveBuffers().Get(), nullptr) << "a closed device hands out nothing";
}

TEST(DeviceRecordsTest, SendingWithoutASocketAndThePeersTextForm)
{
    const KeyPair own = KeyPair::generate(), their = KeyPair::generate();
    auto device = configured(std::make_shared<ManualClock>(), own, their);
    const auto peer = device->peer();
    EXPECT_EQ(peer->SendBuffer(std::vector<std::uint8_t>(32, 0)), "no known endpoint for device");
    EXPECT_EQ(peer->String(), "peer(null)");
    ASSERT_EQ(SetOperation(*device, {"endpoint=127.0.0.1:9"}), "");
    const std::string text = peer->String();
    EXPECT_EQ(text.rfind("peer(127.0.0.1:", 0), 0u) << text;
    device->Close();
}

TEST(DeviceRecordsTest, ExpiringKeysStopsSendingButKeepsThePreviousKeypair)
{
    auto clock = std::make_shared<ManualClock>();
    const KeyPair own = KeyPair::generate(), their = KeyPair::generate();
    auto device = configured(clock, own, their);
    const auto peer = device->peer();
    auto current = std::make_shared<Keypair>(), previous = std::make_shared<Keypair>(), next = std::make_shared<Keypair>();
    peer->keypairs.current = current;
    peer->keypairs.previous = previous;
    peer->keypairs.next = next;
    peer->handshake.lastSentHandshake = clock->now();
    peer->ExpireCurrentKeypairs();
    EXPECT_EQ(current->sendNonce.load(), RejectAfterMessages);
    EXPECT_EQ(next->sendNonce.load(), RejectAfterMessages);
    EXPECT_EQ(previous->sendNonce.load(), 0u);
    EXPECT_EQ(peer->keypairs.current, current) << "keys stay for receiving";
    EXPECT_LE(peer->handshake.lastSentHandshake, clock->now() - std::chrono::seconds(6))
        << "a new initiation is allowed at once";
    device->Close();
}

struct LogFolder {
    std::string root;
    LogFolder()
    {
        char pattern[] = "/tmp/velto-tunnel-log-XXXXXX";
        root = mkdtemp(pattern);
    }
    ~LogFolder()
    {
        Wlogger::Close();
        std::system(("rm -rf " + root).c_str());
    }
    static std::string read(const std::string &path)
    {
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
};

TEST(WloggerTest, LinesCarryPrefixTimeLevelAndMessage)
{
    LogFolder folder;
    Wlogger::SaveInfoLog("before the log is open");
    const std::string path = folder.root + "/new/dir/tunnel.log";
    ASSERT_EQ(Wlogger::LogDiaryInit(path), "");
    Wlogger::SaveInfoLog("init finish");
    Wlogger::SaveDebugLog("debug");
    Wlogger::SaveErrLog("ends in a line feed\n");
    Wlogger::Close();
    Wlogger::SaveErrLog("after close");
    const std::string text = LogFolder::read(path);
    std::istringstream lines(text);
    std::string line;
    std::vector<std::string> kept;
    while (std::getline(lines, line))
        kept.push_back(line);
    ASSERT_EQ(kept.size(), 4u) << text;
    EXPECT_EQ(kept[0].substr(0, 6), "TnLog ");
    EXPECT_EQ(kept[0].substr(25), " [I] init finish");
    EXPECT_EQ(kept[1].substr(25), " [D] debug");
    EXPECT_EQ(kept[2].substr(25), " [E] ends in a line feed");
    EXPECT_EQ(kept[3], "") << "a message ending in a line feed leaves an empty line";

    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(stat((folder.root + "/new/dir").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    ASSERT_EQ(Wlogger::LogDiaryInit(path), "");
    Wlogger::Close();
    EXPECT_EQ(LogFolder::read(path), "") << "a second open starts afresh";
}

TEST(WloggerTest, ABoundedLogCutsLongLinesAndStartsOverWhenFull)
{
    LogFolder folder;
    const std::string path = folder.root + "/tunnel.log";
    Wlogger::setMaxBytes(16 * 1024);
    ASSERT_EQ(Wlogger::LogDiaryInit(path), "");
    // A server's answer of any size becomes one line of bounded length.
    Wlogger::SaveErrLog("answer:" + std::string(256 * 1024, 'x'));
    Wlogger::flush();
    std::string text = LogFolder::read(path);
    EXPECT_LT(text.size(), Wlogger::kMaxLineBytes + 64);
    EXPECT_NE(text.find("...(cut)\n"), std::string::npos);
    // An idle tunnel's lines never take the file past its bound.
    for (int i = 0; i < 2000; ++i)
        Wlogger::SaveInfoLog("status line " + std::to_string(i));
    Wlogger::flush();
    text = LogFolder::read(path);
    EXPECT_LE(text.size(), 16u * 1024);
    EXPECT_NE(text.find("status line 1999\n"), std::string::npos);
    Wlogger::Close();
    Wlogger::setMaxBytes(0);
}

TEST(WloggerTest, SymbolicLinksAreNotFollowed)
{
    LogFolder folder;
    const std::string target = folder.root + "/target.log";
    std::ofstream(target) << "keep";
    ASSERT_EQ(symlink(target.c_str(), (folder.root + "/link.log").c_str()), 0);
    EXPECT_NE(Wlogger::LogDiaryInit(folder.root + "/link.log"), "");
    EXPECT_EQ(LogFolder::read(target), "keep");
    ASSERT_EQ(symlink(folder.root.c_str(), (folder.root + "/dirlink").c_str()), 0);
    EXPECT_NE(Wlogger::LogDiaryInit(folder.root + "/dirlink/x.log"), "");
}

TEST(WloggerTest, BareFileNameGoesToTheDiaryFolder)
{
    LogFolder folder;
    char previous[4096];
    ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
    ASSERT_EQ(chdir(folder.root.c_str()), 0);
    const std::string result = Wlogger::LogDiaryInit("tunnel.log");
    Wlogger::SaveInfoLog("here");
    Wlogger::Close();
    ASSERT_EQ(chdir(previous), 0);
    EXPECT_EQ(result, "");
    EXPECT_NE(LogFolder::read(folder.root + "/diary/info_diary.log").find("[I] here"), std::string::npos);
}

// The lines of a log file, in order.
std::vector<std::string> linesOf(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// A log on a pipe nobody reads yet (a disk that hangs): the pipe is full
// before the first line, so the writer's first write stalls whatever the
// machine's load. drain() starts reading it; read() then waits until
// everything handed in before is written and answers what came after the
// filling.
class StuckLog
{
public:
    explicit StuckLog(const std::string &name) : m_path(m_folder.root + "/" + name) {}
    ~StuckLog()
    {
        if (!m_done)
            read(); // else closing the log would wait for the pipe for ever
    }
    // false (with a failed expectation) when the pipe could not be set up
    bool open()
    {
        EXPECT_EQ(mkfifo(m_path.c_str(), 0600), 0);
        EXPECT_EQ(Wlogger::LogDiaryInit(m_path), "");
        const int filler = ::open(m_path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        EXPECT_GE(filler, 0);
        if (filler < 0)
            return false;
        const std::string block(4096, '#');
        for (const std::size_t size : {block.size(), std::size_t(1)}) {
            ssize_t put;
            while ((put = ::write(filler, block.data(), size)) > 0)
                m_filled += static_cast<std::size_t>(put);
        }
        ::close(filler);
        EXPECT_GT(m_filled, 0u);
        return m_filled > 0;
    }
    void drain()
    {
        m_reader = ::open(m_path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        EXPECT_GE(m_reader, 0);
        m_drain = std::thread([this] {
            char chunk[65536];
            for (;;) {
                const ssize_t n = ::read(m_reader, chunk, sizeof chunk);
                if (n > 0)
                    m_text.append(chunk, static_cast<std::size_t>(n));
                else if (!m_reading)
                    return;
                else
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    }
    std::string read()
    {
        if (!m_drain.joinable())
            drain();
        m_done = true;
        Wlogger::flush();
        m_reading = false;
        m_drain.join();
        ::close(m_reader);
        EXPECT_EQ(m_text.substr(0, m_filled), std::string(m_filled, '#'));
        return m_text.size() > m_filled ? m_text.substr(m_filled) : std::string();
    }

private:
    LogFolder m_folder;
    std::string m_path;
    std::size_t m_filled = 0;
    int m_reader = -1;
    std::thread m_drain;
    std::atomic<bool> m_reading{true};
    bool m_done = false;
    std::string m_text;
};

// A log whose file takes nothing: callers still return at once; what finds
// the queue full is dropped and counted after the lines that were written,
// in their order.
TEST(WloggerTest, NoCallerWaitsForTheFileAndWhatFindsTheQueueFullIsCounted)
{
    StuckLog log("stuck.log");
    ASSERT_TRUE(log.open());
    const int total = 3 * static_cast<int>(Wlogger::kQueueLines);
    std::atomic<bool> logged{false};
    std::thread caller([&] {
        for (int i = 0; i < total; ++i)
            Wlogger::SaveErrLog("line " + std::to_string(i));
        logged = true;
    });
    const bool returned = waitFor([&] { return logged.load(); });
    // Now read the pipe: the writer goes on, and everything comes out.
    log.drain();
    caller.join();
    const std::string text = log.read();
    EXPECT_TRUE(returned) << "a caller waited for the file";

    // Lines in order; a count stands right after the last line queued
    // before its drops, and the next line written is the first after them.
    const std::vector<std::string> lines = linesOf(text);
    ASSERT_FALSE(lines.empty());
    int next = 0;
    int written = 0;
    int counts = 0;
    std::uint64_t dropped = 0;
    bool afterCount = true; // nothing was written yet
    for (const std::string &line : lines) {
        const std::string message = line.size() > 30 ? line.substr(30) : std::string();
        if (message.rfind("log: ", 0) == 0) {
            ASSERT_FALSE(afterCount) << "a count follows the lines written before it: " << line;
            EXPECT_NE(message.find(" lines dropped, the writer fell behind"), std::string::npos) << message;
            const std::uint64_t count = std::stoull(message.substr(5));
            ASSERT_GT(count, 0u) << message;
            dropped += count;
            next += static_cast<int>(count);
            ++counts;
            afterCount = true;
            continue;
        }
        ASSERT_EQ(message, "line " + std::to_string(next)) << "in order, none lost unseen";
        ++next;
        ++written;
        afterCount = false;
    }
    EXPECT_EQ(next, total) << "every line written or counted";
    EXPECT_EQ(static_cast<std::uint64_t>(written) + dropped, static_cast<std::uint64_t>(total));
    EXPECT_GE(written, static_cast<int>(Wlogger::kQueueLines)) << "a full queue's worth is written";
    EXPECT_GT(dropped, 0u) << "nothing was dropped: the case proves nothing";
    // One count for the one stall; a loaded machine may leave the writer
    // unrun until the queue is full even before its first write, which is
    // counted once more.
    EXPECT_LE(counts, 2) << "one count for one stall";
}

// While the writer is stuck and the queue full, one text is repeated
// thousands of times: its count falls due (a second later) and finds the
// queue full as well. The dropped count carries the lines it stood for:
// every line handed in is written, counted as a repeat or counted as
// dropped.
TEST(WloggerTest, ARepeatCountThatFindsTheQueueFullIsCountedForEveryLineItStoodFor)
{
    StuckLog log("stuck-repeats.log");
    ASSERT_TRUE(log.open());
    const std::string repeated = "Received message with unknown type (while the writer is stuck)";
    // The writer takes the first line and stalls on it; then more lines than
    // a full queue holds (and than one more batch, should the writer come
    // late to that first line).
    const int distinct = 2 * static_cast<int>(Wlogger::kQueueLines) + 10;
    const int repeats = 5010;
    Wlogger::SaveErrLog("line 0");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    for (int i = 1; i < distinct; ++i)
        Wlogger::SaveErrLog("line " + std::to_string(i));
    const auto second = [] { return std::chrono::system_clock::now().time_since_epoch() / std::chrono::seconds(1); };
    const auto first = second();
    for (int i = 0; i < repeats; ++i)
        Wlogger::SaveErrLog(repeated);
    // Once more in a later second: the count of the earlier ones is due now.
    while (second() == first)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    Wlogger::SaveErrLog(repeated);
    const std::uint64_t handedIn = static_cast<std::uint64_t>(distinct) + repeats + 1;

    std::uint64_t written = 0, repeatCounts = 0, dropped = 0;
    for (const std::string &line : linesOf(log.read())) {
        const std::string message = line.size() > 30 ? line.substr(30) : std::string();
        if (message.rfind("log: ", 0) == 0) {
            EXPECT_NE(message.find(" lines dropped, the writer fell behind"), std::string::npos) << message;
            dropped += std::stoull(message.substr(5));
        } else if (message.rfind(repeated + " (repeated ", 0) == 0) {
            repeatCounts += std::stoull(message.substr(repeated.size() + 11));
        } else {
            EXPECT_TRUE(message == repeated || message.rfind("line ", 0) == 0) << line;
            ++written;
        }
    }
    EXPECT_GE(dropped, static_cast<std::uint64_t>(repeats - 2 * Wlogger::kRepeatsPerSecond))
        << "the count that found the queue full was not counted: the case proves nothing";
    EXPECT_EQ(written + repeatCounts + dropped, handedIn)
        << written << " written, " << repeatCounts << " counted as repeats, " << dropped << " counted as dropped";
}

// A line repeated many times a second (a peer's garbage, logged for each
// datagram) is written a few times a second; the rest are counted, and the
// count follows. Other lines keep their place.
TEST(WloggerTest, RepeatsOfOneLineAreCountedInsteadOfWritten)
{
    LogFolder folder;
    const std::string path = folder.root + "/tunnel.log";
    ASSERT_EQ(Wlogger::LogDiaryInit(path), "");
    const int total = 50000;
    // Texts of this run alone: a run repeated within the same second would
    // find its texts' allowance of that second used up.
    static int runs = 0;
    const std::string run = " (run " + std::to_string(++runs) + ")";
    const auto first = std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::system_clock::now().time_since_epoch());
    Wlogger::SaveInfoLog("before");
    for (int i = 0; i < total; ++i) {
        Wlogger::SaveErrLog("Received message with unknown type" + run);
        Wlogger::SaveDebugLog("Received packet with invalid mac1" + run);
    }
    Wlogger::SaveInfoLog("after");
    const auto last = std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::system_clock::now().time_since_epoch());
    Wlogger::Close();

    const std::vector<std::string> lines = linesOf(LogFolder::read(path));
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines.front().substr(25), " [I] before");
    struct Count {
        std::string text;
        std::uint64_t written = 0;
        std::uint64_t counted = 0;
    };
    Count kinds[] = {{" [E] Received message with unknown type" + run}, {" [D] Received packet with invalid mac1" + run}};
    for (const std::string &line : lines) {
        const std::string rest = line.substr(25);
        for (Count &kind : kinds) {
            if (rest == kind.text) {
                ++kind.written;
            } else if (rest.rfind(kind.text + " (repeated ", 0) == 0) {
                EXPECT_GT(kind.written, 0u) << "a count follows a line written";
                kind.counted += std::stoull(rest.substr(kind.text.size() + 11));
                EXPECT_EQ(rest.substr(rest.size() - 12), " more times)") << rest;
            }
        }
    }
    const std::uint64_t seconds = static_cast<std::uint64_t>((last - first).count()) + 1;
    for (const Count &kind : kinds) {
        SCOPED_TRACE(kind.text);
        EXPECT_LE(kind.written, seconds * Wlogger::kRepeatsPerSecond);
        EXPECT_EQ(kind.written + kind.counted, static_cast<std::uint64_t>(total)) << "every one written or counted";
    }
    // "after" was handed in after every repeat; only counts may follow it.
    auto after = std::find_if(lines.begin(), lines.end(), [](const std::string &l) { return l.substr(25) == " [I] after"; });
    ASSERT_NE(after, lines.end());
    for (auto it = after + 1; it != lines.end(); ++it)
        EXPECT_NE(it->find(" more times)"), std::string::npos) << *it;
}

TEST(WloggerTest, TimeIsWrittenAtUtcPlusEight)
{
    EXPECT_EQ(Wlogger::formatTime(1570838709), "2019-10-12 08:05:09");
    // 23:30 UTC is 07:30 of the next day.
    EXPECT_EQ(Wlogger::formatTime(1702769400), "2023-12-17 07:30:00");
}

TEST(NativeTunTest, MobileFramingAddsAndRemovesTheFamilyHeader)
{
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds), 0);
    std::string error;
    auto tun = NativeTun::CreateTUNFromFile(fds[1], true, error);
    ASSERT_NE(tun, nullptr) << error;
    std::vector<std::uint8_t> buffer(1700, 0);
    const auto v6 = ipv6Packet("2001:db8::1", "2001:db8::2", 4);
    std::copy(v6.begin(), v6.end(), buffer.begin() + 16);
    ASSERT_EQ(tun->Write(buffer.data(), 16 + v6.size(), 16, error), static_cast<long>(v6.size() + 4));
    std::uint8_t got[2000];
    ASSERT_EQ(::read(fds[0], got, sizeof got), static_cast<ssize_t>(v6.size() + 4));
    EXPECT_EQ(hex({got, 4}), "0000001e");
    const auto v4 = ipv4Packet("10.0.0.1", "10.0.0.2", 32);
    std::copy(v4.begin(), v4.end(), buffer.begin() + 16);
    ASSERT_EQ(tun->Write(buffer.data(), 16 + v4.size(), 16, error), static_cast<long>(v4.size() + 4));
    ASSERT_EQ(::read(fds[0], got, sizeof got), static_cast<ssize_t>(v4.size() + 4));
    EXPECT_EQ(hex({got, 4}), "00000002");

    std::vector<std::uint8_t> framed = {0, 0, 0, 2};
    framed.insert(framed.end(), v4.begin(), v4.end());
    ASSERT_EQ(::write(fds[0], framed.data(), framed.size()), static_cast<ssize_t>(framed.size()));
    std::fill(buffer.begin(), buffer.end(), 0);
    ASSERT_EQ(tun->Read(buffer.data(), buffer.size(), 16, error), static_cast<long>(v4.size()));
    EXPECT_TRUE(std::equal(v4.begin(), v4.end(), buffer.begin() + 16));
    ::close(fds[0]);
}

TEST(NativeTunTest, WithoutFramingBytesPassUntouchedAndCloseEndsABlockedRead)
{
    FakeTun fake;
    auto tun = fake.take(false);
    const auto v4 = ipv4Packet("10.0.0.1", "10.0.0.2", 10);
    fake.write(v4);
    std::vector<std::uint8_t> buffer(1700);
    std::string error;
    ASSERT_EQ(tun->Read(buffer.data(), buffer.size(), 16, error), static_cast<long>(v4.size()));
    EXPECT_TRUE(std::equal(v4.begin(), v4.end(), buffer.begin() + 16));

    std::atomic<long> result{0};
    std::thread reader([&] {
        std::string readError;
        result = tun->Read(buffer.data(), buffer.size(), 16, readError);
        EXPECT_EQ(readError, "closed");
    });
    tun->close();
    reader.join();
    EXPECT_EQ(result.load(), -1);
}

TEST(NativeTunTest, InterfaceNamesOtherThanUtunAreRefused)
{
    for (const char *name : {"tun0", "utunx", "utun-1", "eth0", "utun7a", ""}) {
        std::string error;
        EXPECT_EQ(NativeTun::CreateTun(name, error), -1) << name;
        EXPECT_EQ(error, "Interface name must be utun[0-9]*") << name;
    }
}

} // namespace
} // namespace tunnel::test
