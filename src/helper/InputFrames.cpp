#include "InputFrames.h"

#include <cerrno>
#include <poll.h>
#include <unistd.h>

namespace zkhelper {

std::string InputFrames::encode(const std::vector<std::string> &frames)
{
    std::string out;
    for (const std::string &f : frames) {
        out += std::to_string(f.size());
        out += '\n';
        out += f;
    }
    return out;
}

InputFrames::Parsed InputFrames::parse(std::string_view data, const std::vector<std::size_t> &maxSizes)
{
    Parsed p;
    std::size_t pos = 0;
    for (std::size_t i = 0; i < maxSizes.size(); ++i) {
        std::size_t digits = 0;
        std::size_t length = 0;
        for (;;) {
            if (pos + digits >= data.size()) {
                if (digits > 7) {
                    p.state = State::Invalid;
                    p.error = "frame length too long";
                }
                return p;
            }
            const char c = data[pos + digits];
            if (c == '\n')
                break;
            if (c < '0' || c > '9' || digits >= 7 || (digits == 1 && data[pos] == '0')) {
                p.state = State::Invalid;
                p.error = "malformed frame length";
                p.frames.clear();
                return p;
            }
            length = length * 10 + static_cast<std::size_t>(c - '0');
            ++digits;
        }
        if (digits == 0) {
            p.state = State::Invalid;
            p.error = "malformed frame length";
            p.frames.clear();
            return p;
        }
        if (length > maxSizes[i]) {
            p.state = State::Invalid;
            p.error = "frame too large";
            p.frames.clear();
            return p;
        }
        pos += digits + 1;
        if (data.size() - pos < length) {
            p.frames.clear();
            return p;
        }
        p.frames.emplace_back(data.substr(pos, length));
        pos += length;
    }
    p.state = State::Complete;
    return p;
}

InputFrames::Read InputFrames::read(int fd, const std::vector<std::size_t> &maxSizes, std::chrono::milliseconds timeout)
{
    Read r;
    std::string data;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    char buffer[16384];
    for (;;) {
        const Parsed p = parse(data, maxSizes);
        if (p.state == State::Complete) {
            r.ok = true;
            r.frames = p.frames;
            return r;
        }
        if (p.state == State::Invalid) {
            r.error = p.error;
            return r;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            r.error = "timed out reading standard input";
            return r;
        }
        pollfd pfd{fd, POLLIN, 0};
        const int ready = poll(&pfd, 1, static_cast<int>(left.count()));
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            r.error = "cannot read standard input";
            return r;
        }
        if (ready == 0)
            continue;
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            r.error = "cannot read standard input";
            return r;
        }
        if (got == 0) {
            r.noInput = data.empty();
            r.error = data.empty() ? "no input on standard input" : "standard input ended inside a frame";
            return r;
        }
        data.append(buffer, static_cast<std::size_t>(got));
    }
}

} // namespace zkhelper
