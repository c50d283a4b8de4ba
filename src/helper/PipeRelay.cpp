/*
 * Waits for an expected text on one descriptor and answers on another, retrying on a background
 * thread; each attempt starts with an empty buffer, so the text must arrive whole within one
 * attempt.
 */
#include "PipeRelay.h"

#include "TextLines.h"

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <unistd.h>

namespace zkhelper {

bool PipeRelay::writeWhenRead(int readFd, int writeFd, const std::string &readContent, const std::string &writeContent)
{
    std::string bytes;
    char buffer[4096];
    for (;;) {
        const ssize_t got = read(readFd, buffer, sizeof buffer);
        if (got > 0) {
            bytes.append(buffer, static_cast<std::size_t>(got));
            continue;
        }
        if (got < 0 && errno == EINTR)
            continue;
        // End of input and any read error but EINTR both land here; the bytes read so far are
        // still judged.
        break;
    }
    if (!TextLines::isValidUtf8(bytes) || readContent.empty() || bytes.find(readContent) == std::string::npos)
        return false;
    std::size_t done = 0;
    while (done < writeContent.size()) {
        const ssize_t put = write(writeFd, writeContent.data() + done, writeContent.size() - done);
        if (put < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        // A write may be partial: after 4096 of 10000 bytes, the next starts at offset 4096 with
        // 5904 left.
        done += static_cast<std::size_t>(put);
    }
    return true;
}

std::jthread PipeRelay::loopRW(int readFd, int writeFd, std::string readContent, std::string writeContent, Pause pause)
{
    if (!pause) {
        pause = [](std::chrono::milliseconds d, std::stop_token st) {
            std::mutex m;
            std::condition_variable_any cv;
            std::unique_lock lock(m);
            // Nothing notifies cv, so only the timeout or a stop request ends this wait.
            cv.wait_for(lock, st, d, [] { return false; });
        };
    }
    // The strings and pause are copied, but the descriptors are plain numbers that must stay open
    // until the thread ends. A stop request does not interrupt a blocked read.
    return std::jthread([=](std::stop_token st) {
        while (!st.stop_requested()) {
            if (writeWhenRead(readFd, writeFd, readContent, writeContent))
                return;
            pause(std::chrono::milliseconds(1000), st);
        }
    });
}

} // namespace zkhelper
