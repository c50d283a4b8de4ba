#include <gtest/gtest.h>

#include "RelayTestServers.h"
#include "TunnelTestSupport.h"

#include "service/AesDecrypt.h"
#include "service/DnsTxt.h"

#include <openssl/evp.h>
#include <sodium.h>

#include <atomic>
#include <functional>
#include <thread>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>

using namespace tunnel;

namespace {

const std::string kKey = "Ab3dEf6hIj9kLm2n";

std::string encrypt(const std::string &plain, const std::string &key, bool pad = true)
{
    EVP_CIPHER_CTX *context = EVP_CIPHER_CTX_new();
    const auto *k = reinterpret_cast<const unsigned char *>(key.data());
    EVP_EncryptInit_ex(context, EVP_aes_128_cbc(), nullptr, k, k);
    EVP_CIPHER_CTX_set_padding(context, pad ? 1 : 0);
    std::vector<unsigned char> out(plain.size() + 32);
    int n = 0, m = 0;
    EVP_EncryptUpdate(context, out.data(), &n, reinterpret_cast<const unsigned char *>(plain.data()),
                      static_cast<int>(plain.size()));
    EVP_EncryptFinal_ex(context, out.data() + n, &m);
    EVP_CIPHER_CTX_free(context);
    out.resize(static_cast<std::size_t>(n + m));
    std::string b64(sodium_base64_ENCODED_LEN(out.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(b64.data(), b64.size(), out.data(), out.size(), sodium_base64_VARIANT_ORIGINAL);
    b64.resize(b64.size() - 1);
    return b64;
}

// A reply to `query` carrying the TXT strings, built as a resolver would.
Bytes answer(const Bytes &query, const std::vector<std::string> &strings)
{
    Bytes reply = query;
    reply[2] = 0x81;
    reply[3] = 0x80;
    reply[7] = 1;
    Bytes rdata;
    for (const std::string &s : strings) {
        rdata.push_back(static_cast<std::uint8_t>(s.size()));
        rdata.insert(rdata.end(), s.begin(), s.end());
    }
    Bytes record = {0xc0, 0x0c, 0, 16, 0, 1, 0, 0, 0, 60, static_cast<std::uint8_t>(rdata.size() >> 8),
                    static_cast<std::uint8_t>(rdata.size())};
    reply.insert(reply.end(), record.begin(), record.end());
    reply.insert(reply.end(), rdata.begin(), rdata.end());
    return reply;
}

// A resolver on 127.0.0.1 that answers each query through `respond`
// (which may return several datagrams, or none).
class FakeResolver
{
public:
    explicit FakeResolver(std::function<std::vector<Bytes>(const Bytes &)> respond)
        : m_respond(std::move(respond))
        , m_thread([this] { serve(); })
    {
    }
    ~FakeResolver()
    {
        m_stop = true;
        m_thread.join();
    }
    std::string address() const { return "127.0.0.1:" + std::to_string(m_socket.port()); }
    int queries() const { return m_queries; }

private:
    void serve()
    {
        while (!m_stop) {
            tunnel::Address from;
            auto query = m_socket.receive(std::chrono::milliseconds(20), &from);
            if (!query)
                continue;
            ++m_queries;
            for (const Bytes &reply : m_respond(*query))
                m_socket.sendTo(from, reply);
        }
    }
    UdpEnd m_socket;
    std::function<std::vector<Bytes>(const Bytes &)> m_respond;
    std::atomic<bool> m_stop {false};
    std::atomic<int> m_queries {0};
    std::thread m_thread;
};

DnsTxt::Options quick(std::vector<std::string> resolvers)
{
    DnsTxt::Options options;
    options.resolvers = std::move(resolvers);
    options.queryLimit = std::chrono::milliseconds(500);
    options.overallLimit = std::chrono::milliseconds(1000);
    return options;
}

TEST(DnsTxtTest, QueryForAShortNameIsTheExpectedBytes)
{
    auto query = DnsTxt::buildQuery("a.bc", 0x0010);
    ASSERT_TRUE(query);
    EXPECT_EQ(*query, (Bytes{0x00, 0x10, 0x01, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00,
                             0x00, 0x01, 0x61, 0x02, 0x62, 0x63, 0x00, 0x00, 0x10, 0x00, 0x01}));
    for (const std::string &bad : std::vector<std::string>{"", "a..b", "a.", std::string(64, 'x')})
        EXPECT_FALSE(DnsTxt::buildQuery(bad, 1)) << bad;
}

TEST(DnsTxtTest, RepliesThatDoNotAnswerTheQueryAreRefused)
{
    Bytes query = *DnsTxt::buildQuery("cfg.example.com", 0x1234);
    Bytes good = answer(query, {"abc"});
    struct Row
    {
        const char *what;
        std::function<void(Bytes &)> change;
        bool ok;
    };
    for (const Row &row : std::vector<Row>{
             {"good", [](Bytes &) {}, true},
             {"name in other case", [](Bytes &r) { r[13] = 'C'; }, true},
             {"other id", [](Bytes &r) { r[1] ^= 1; }, false},
             {"a query, not a reply", [](Bytes &r) { r[2] &= 0x7f; }, false},
             {"truncated flag", [](Bytes &r) { r[2] |= 0x02; }, false},
             {"error code", [](Bytes &r) { r[3] |= 0x03; }, false},
             {"two questions", [](Bytes &r) { r[5] = 2; }, false},
             {"no answers", [](Bytes &r) { r[7] = 0; }, false},
             {"other question", [](Bytes &r) { r[14] = 'x'; }, false},
             {"short", [](Bytes &r) { r.resize(20); }, false},
             {"data length past the end", [](Bytes &r) { r.pop_back(); }, false},
             {"string length past the data", [&](Bytes &r) { r[good.size() - 4] = 9; }, false},
         }) {
        SCOPED_TRACE(row.what);
        Bytes reply = good;
        row.change(reply);
        std::string error;
        auto text = DnsTxt::parseReply(reply, query, error);
        EXPECT_EQ(text.has_value(), row.ok) << error;
        if (text) {
            EXPECT_EQ(*text, "abc");
        }
    }
}

TEST(DnsTxtTest, LookupDecryptsTheFirstValidAnswerAndJoinsSplitStrings)
{
    std::string cipher = encrypt("{\"host\":\"line.example\"}", kKey);
    FakeResolver resolver([&](const Bytes &query) {
        Bytes spoofed = answer(query, {"forged"});
        spoofed[1] ^= 0xff; // a reply with the wrong id comes first
        return std::vector<Bytes>{spoofed, answer(query, {cipher.substr(0, 10), cipher.substr(10)})};
    });
    EXPECT_EQ(DnsTxt::getDomain("cfg.example.com", kKey, quick({resolver.address()})), "{\"host\":\"line.example\"}");
}

TEST(DnsTxtTest, EmptyKeyUsesTheConfiguredDefault)
{
    std::string cipher = encrypt("hello", kKey);
    FakeResolver resolver([&](const Bytes &query) { return std::vector<Bytes>{answer(query, {cipher})}; });
    DnsTxt::setDefaultKey("");
    EXPECT_EQ(DnsTxt::getDomain("a.example", "", quick({resolver.address()})), "") << "no default key is set";
    DnsTxt::setDefaultKey(kKey);
    EXPECT_EQ(DnsTxt::getDomain("a.example", "", quick({resolver.address()})), "hello");
    DnsTxt::setDefaultKey("");
}

TEST(DnsTxtTest, SilentOrBrokenResolversGiveTheEmptyText)
{
    FakeResolver silent([](const Bytes &) { return std::vector<Bytes>{}; });
    FakeResolver wrongKey([](const Bytes &query) {
        return std::vector<Bytes>{answer(query, {encrypt("x", "zzzzzzzzzzzzzzzz")})};
    });
    FakeResolver notBase64([](const Bytes &query) { return std::vector<Bytes>{answer(query, {"%%%"})}; });
    EXPECT_EQ(DnsTxt::getDomain("a.example", kKey, quick({silent.address()})), "");
    EXPECT_EQ(DnsTxt::getDomain("a.example", kKey, quick({notBase64.address()})), "");
    EXPECT_EQ(DnsTxt::getDomain("a.example", kKey, quick({wrongKey.address()})), "");
    // A silent resolver beside a good one does not hold up the answer.
    std::string cipher = encrypt("ok", kKey);
    FakeResolver good([&](const Bytes &query) { return std::vector<Bytes>{answer(query, {cipher})}; });
    EXPECT_EQ(DnsTxt::getDomain("a.example", kKey, quick({silent.address(), good.address()})), "ok");
}

TEST(AesDecryptTest, PaddingIsCheckedStrictly)
{
    struct Row
    {
        const char *what;
        std::string input;
        std::string key;
        bool ok;
        std::string plain = "";
    };
    std::string block(16, 'a');
    for (const Row &row : std::vector<Row>{
             {"padded text", encrypt("secret text", kKey), kKey, true, "secret text"},
             {"whole padding block", encrypt(block, kKey), kKey, true, block},
             {"last byte zero", encrypt(std::string(15, 'a') + '\0', kKey, false), kKey, false},
             {"last byte 17", encrypt(std::string(15, 'a') + '\x11', kKey, false), kKey, false},
             {"padding bytes differ", encrypt(std::string(13, 'a') + "\x01\x03\x03", kKey, false), kKey, false},
             {"wrong key", encrypt("secret text", kKey), "Zb3dEf6hIj9kLm2n", false},
             {"key size", encrypt("x", kKey), "short", false},
             {"not base64", "!!!!", kKey, false},
             {"not whole blocks", "YWJj", kKey, false},
             {"empty", "", kKey, false},
         }) {
        SCOPED_TRACE(row.what);
        std::string error;
        auto plain = AesDecrypt::decrypt(row.input, row.key, error);
        // A wrong key may by chance end in valid padding: it then yields
        // wrong text, never the right one.
        if (std::string(row.what) == "wrong key") {
            EXPECT_TRUE(!plain || *plain != "secret text");
            continue;
        }
        EXPECT_EQ(plain.has_value(), row.ok) << error;
        if (plain) {
            EXPECT_EQ(*plain, row.plain);
        }
    }
}

} // namespace

// A resolver given by a name with two addresses, the first of which refuses
// (nothing listens there): the lookup asks the second.
TEST(DnsTxtTest, AResolverNamedByANameIsAskedAtEachOfItsAddresses)
{
    const std::string name = "velto-resolver.test";
    const auto outcome = test::withHosts("127.0.0.1 " + name + "\n127.0.0.2 " + name + "\n", [&] {
        const auto addresses = test::resolvedAddresses(name);
        if (addresses.size() != 2)
            return std::string("the resolver gave ") + std::to_string(addresses.size()) + " addresses";
        // The answering resolver, on the second address only.
        const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in local {};
        local.sin_family = AF_INET;
        inet_pton(AF_INET, addresses[1].c_str(), &local.sin_addr);
        socklen_t length = sizeof local;
        if (bind(fd, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0
            || getsockname(fd, reinterpret_cast<sockaddr *>(&local), &length) != 0)
            return std::string("cannot bind the resolver");
        const std::string cipher = encrypt("{\"host\":\"line.example\"}", kKey);
        std::thread resolver([&] {
            pollfd p {fd, POLLIN, 0};
            if (poll(&p, 1, 5000) <= 0)
                return;
            Bytes query(512);
            sockaddr_in from {};
            socklen_t fromLength = sizeof from;
            const ssize_t n = recvfrom(fd, query.data(), query.size(), 0, reinterpret_cast<sockaddr *>(&from), &fromLength);
            if (n <= 0)
                return;
            query.resize(static_cast<std::size_t>(n));
            const Bytes reply = answer(query, {cipher});
            sendto(fd, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr *>(&from), fromLength);
        });
        DnsTxt::Options options;
        options.resolvers = {name + ":" + std::to_string(ntohs(local.sin_port))};
        options.queryLimit = std::chrono::seconds(3);
        options.overallLimit = std::chrono::seconds(4);
        const std::string text = DnsTxt::getDomain("cfg.example.com", kKey, options);
        resolver.join();
        close(fd);
        return text == "{\"host\":\"line.example\"}" ? std::string() : "the lookup answered \"" + text + "\"";
    });
    if (!outcome)
        GTEST_SKIP() << "no mount namespace for a private /etc/hosts here";
    EXPECT_EQ(*outcome, "");
}
