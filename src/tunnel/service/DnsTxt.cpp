#include "DnsTxt.h"

#include "AesDecrypt.h"
#include "transport/SocketAddress.h"

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tunnel {

namespace {

std::mutex keyLock;
std::string configuredKey;

void put16(std::vector<std::uint8_t> &out, std::uint16_t value)
{
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value));
}

std::uint16_t get16(const std::vector<std::uint8_t> &in, std::size_t at)
{
    return static_cast<std::uint16_t>((in[at] << 8) | in[at + 1]);
}

std::uint8_t lower(std::uint8_t c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<std::uint8_t>(c + 32) : c;
}

// Skips a possibly compressed name; false when it runs past the end.
bool skipName(const std::vector<std::uint8_t> &in, std::size_t &at)
{
    while (at < in.size()) {
        std::uint8_t length = in[at];
        if ((length & 0xc0) == 0xc0) {
            at += 2;
            return at <= in.size();
        }
        if (length & 0xc0)
            return false;
        at += 1 + length;
        if (length == 0)
            return at <= in.size();
    }
    return false;
}

std::uint16_t randomId()
{
    std::uint16_t id = 0;
    if (getrandom(&id, sizeof id, 0) != sizeof id)
        id = static_cast<std::uint16_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    return id;
}

struct Race
{
    std::mutex lock;
    std::condition_variable done;
    std::optional<std::string> answer;
    int finished = 0;
};

void ask(const std::string &resolver, const std::string &name, std::chrono::milliseconds limit, int stop, Race &race)
{
    auto fail = [&](const std::string &why) {
        std::printf("failed to DNS request: %s\n", why.c_str());
        std::lock_guard guard(race.lock);
        ++race.finished;
        race.done.notify_all();
    };
    auto where = tunnel::splitHostPort(resolver);
    if (!where)
        return fail("bad resolver " + resolver);
    auto query = DnsTxt::buildQuery(name, randomId());
    if (!query)
        return fail("bad name");
    // Each address of the resolver in turn (a name may give several), each
    // with what is left of the time limit.
    auto exchange = [&](const Address &address, std::chrono::milliseconds left, std::string &why) {
        int fd = socket(address.family(), SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd < 0 || connect(fd, address.get(), address.length) != 0
            || send(fd, query->data(), query->size(), 0) != static_cast<ssize_t>(query->size())) {
            why = tunnel::errnoText(errno);
            if (fd >= 0)
                close(fd);
            return false;
        }
        auto deadline = std::chrono::steady_clock::now() + left;
        std::vector<std::uint8_t> reply(1024);
        for (;;) {
            auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (wait.count() <= 0) {
                why = "i/o timeout";
                break;
            }
            pollfd fds[2] = {{fd, POLLIN, 0}, {stop, POLLIN, 0}};
            if (poll(fds, 2, static_cast<int>(wait.count())) <= 0 || fds[1].revents) {
                why = fds[1].revents ? "cancelled" : "i/o timeout";
                break;
            }
            reply.resize(1024);
            ssize_t n = recv(fd, reply.data(), reply.size(), 0);
            if (n < 0) {
                why = tunnel::errnoText(errno);
                break;
            }
            reply.resize(static_cast<std::size_t>(n));
            auto text = DnsTxt::parseReply(reply, *query, why);
            if (text) {
                close(fd);
                std::lock_guard guard(race.lock);
                if (!race.answer)
                    race.answer = std::move(*text);
                ++race.finished;
                race.done.notify_all();
                return true;
            }
            // Not an answer to this query: keep waiting for the real one.
        }
        close(fd);
        return false;
    };
    std::string error;
    if (!tunnel::dialEach(*where, SOCK_DGRAM, limit, exchange, error))
        fail(error);
}

} // namespace

std::vector<std::string> DnsTxt::resolvers(bool choice)
{
    if (choice)
        return {"8.8.8.8:53", "114.114.114.114:53"};
    return {"114.114.114.114:53", "1.1.1.1:53", "119.29.29.29:53"};
}

void DnsTxt::setDefaultKey(const std::string &key)
{
    std::lock_guard guard(keyLock);
    configuredKey = key;
}

std::string DnsTxt::defaultKey()
{
    std::lock_guard guard(keyLock);
    return configuredKey;
}

std::optional<std::vector<std::uint8_t>> DnsTxt::buildQuery(const std::string &name, std::uint16_t id)
{
    if (name.empty() || name.size() > 253)
        return std::nullopt;
    std::vector<std::uint8_t> out;
    put16(out, id);
    put16(out, 0x0100); // recursion desired
    put16(out, 1);
    put16(out, 0);
    put16(out, 0);
    put16(out, 0);
    std::size_t start = 0;
    for (;;) {
        std::size_t dot = name.find('.', start);
        std::string label = name.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        if (label.empty() || label.size() > 63)
            return std::nullopt;
        out.push_back(static_cast<std::uint8_t>(label.size()));
        out.insert(out.end(), label.begin(), label.end());
        if (dot == std::string::npos)
            break;
        start = dot + 1;
    }
    out.push_back(0);
    put16(out, 16); // TXT
    put16(out, 1);  // IN
    return out;
}

std::optional<std::string> DnsTxt::parseReply(const std::vector<std::uint8_t> &reply,
                                              const std::vector<std::uint8_t> &query, std::string &error)
{
    if (reply.size() < query.size() || query.size() < 12) {
        error = "长度有误:" + std::to_string(reply.size());
        return std::nullopt;
    }
    std::uint16_t flags = get16(reply, 2);
    if (get16(reply, 0) != get16(query, 0) || !(flags & 0x8000) || (flags & 0x7800) || (flags & 0x0200)
        || (flags & 0x000f) || get16(reply, 4) != 1 || get16(reply, 6) == 0) {
        error = "not an answer to the query";
        return std::nullopt;
    }
    for (std::size_t i = 12; i < query.size(); ++i)
        if (lower(reply[i]) != lower(query[i])) {
            error = "question differs";
            return std::nullopt;
        }

    std::size_t at = query.size();
    for (std::uint16_t record = 0; record < get16(reply, 6); ++record) {
        if (!skipName(reply, at) || at + 10 > reply.size())
            break;
        std::uint16_t type = get16(reply, at);
        std::uint16_t klass = get16(reply, at + 2);
        std::size_t length = get16(reply, at + 8);
        at += 10;
        if (at + length > reply.size())
            break;
        if (type == 16 && klass == 1) {
            std::string text;
            std::size_t p = at;
            while (p < at + length) {
                std::size_t part = reply[p];
                if (p + 1 + part > at + length) {
                    error = "malformed TXT data";
                    return std::nullopt;
                }
                text.append(reply.begin() + static_cast<long>(p) + 1, reply.begin() + static_cast<long>(p + 1 + part));
                p += 1 + part;
            }
            return text;
        }
        at += length;
    }
    error = "no TXT record in the answer";
    return std::nullopt;
}

std::string DnsTxt::getDomain(const std::string &name, const std::string &key, const Options &options)
{
    Race race;
    int stop = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (stop < 0)
        return "";
    std::vector<std::thread> askers;
    for (const std::string &resolver : options.resolvers)
        askers.emplace_back([&, resolver] {
            try {
                ask(resolver, name, options.queryLimit, stop, race);
            } catch (...) { // a fault stays inside its thread, which ends with the call
                std::lock_guard guard(race.lock);
                ++race.finished;
                race.done.notify_all();
            }
        });

    std::optional<std::string> answer;
    {
        std::unique_lock guard(race.lock);
        race.done.wait_for(guard, options.overallLimit,
                           [&] { return race.answer || race.finished == static_cast<int>(askers.size()); });
        answer = race.answer;
    }
    std::uint64_t one = 1;
    [[maybe_unused]] auto written = write(stop, &one, sizeof one);
    for (std::thread &asker : askers)
        asker.join();
    close(stop);

    if (!answer || answer->empty())
        return "";
    std::string useKey = key.empty() ? defaultKey() : key;
    std::string error;
    auto plain = AesDecrypt::decrypt(*answer, useKey, error);
    if (!plain) {
        std::printf("failed to aes decrypt: %s\n", error.c_str());
        return "";
    }
    return *plain;
}

} // namespace tunnel
