#include "logger/Wlogger.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tunnel {

namespace {

// Lines of the same text kept apart for the repeat count at most; the one
// used least recently gives way (its count is written first).
constexpr std::size_t kRepeatSlots = 32;

std::int64_t unixNow()
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// One text's lines within the current second.
struct Repeat {
    const char *level = nullptr;
    std::size_t hash = 0;
    std::string message;
    std::int64_t second = 0;
    unsigned count = 0;           // lines of this second so far
    std::uint64_t suppressed = 0; // not written, not yet counted in a line
    std::uint64_t lastUse = 0;
};

// The process's one writer. Callers only queue (under `lock`); the writer
// thread alone writes to the file (under `fileLock`, which open and close
// take too). Never destroyed: a thread may still log while the process ends.
struct Writer {
    std::mutex fileLock;
    int fd = -1;
    std::size_t written = 0; // bytes in the file since it was opened or started over
    std::atomic<std::size_t> maxFileBytes{0};

    std::mutex lock;
    std::condition_variable wake; // for the writer thread: lines queued
    std::condition_variable done; // for flush(): a batch is written
    std::atomic<bool> open{false};
    bool threadRunning = false;   // in this process (a forked child has none)
    std::deque<std::string> queue;
    std::size_t queuedBytes = 0;
    std::uint64_t dropped = 0;
    std::uint64_t handedIn = 0;   // lines queued so far
    std::uint64_t writtenUpTo = 0; // of them, written
    std::vector<Repeat> repeats;
    std::uint64_t uses = 0;
    std::int64_t timeSecond = -1;
    std::string timeText;
};

Writer &diaryLog();

// The time text of `second`, formatted once per second.
const std::string &timeOf(Writer &w, std::int64_t second)
{
    if (second != w.timeSecond) {
        w.timeSecond = second;
        w.timeText = Wlogger::formatTime(second);
    }
    return w.timeText;
}

// Queues one line (under w.lock); a full queue drops it and counts the
// `standsFor` lines it carries (a repeat count carries the lines it counts).
void enqueue(Writer &w, const char *level, const std::string &message, std::int64_t second,
             std::uint64_t standsFor = 1)
{
    std::string line;
    line.reserve(32 + message.size());
    line += "TnLog ";
    line += timeOf(w, second);
    line += level;
    line += message;
    if (w.maxFileBytes.load() > 0 && line.size() > Wlogger::kMaxLineBytes) {
        line.resize(Wlogger::kMaxLineBytes);
        line += " ...(cut)";
    }
    line += '\n';
    if (w.queue.size() >= Wlogger::kQueueLines || w.queuedBytes + line.size() > Wlogger::kQueueBytes) {
        w.dropped += standsFor;
        return;
    }
    w.queuedBytes += line.size();
    w.queue.push_back(std::move(line));
    ++w.handedIn;
    w.wake.notify_one();
}

// Queues "<text> (repeated N more times)" for what `r` held back.
void countRepeats(Writer &w, Repeat &r, std::int64_t second)
{
    if (r.suppressed == 0)
        return;
    std::string text = r.message;
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    enqueue(w, r.level, text + " (repeated " + std::to_string(r.suppressed) + " more times)", second, r.suppressed);
    r.suppressed = 0;
}

// Counts held-back repeats of seconds gone by (all of them with `all`).
void countDueRepeats(Writer &w, std::int64_t now, bool all)
{
    for (Repeat &r : w.repeats)
        if (all || r.second != now)
            countRepeats(w, r, now);
}

// Whether a line may be written now: at most kRepeatsPerSecond of one text
// a second (under w.lock).
bool admit(Writer &w, const char *level, const std::string &message, std::int64_t now)
{
    const std::size_t hash = std::hash<std::string>{}(message);
    Repeat *entry = nullptr;
    for (Repeat &r : w.repeats)
        if (r.hash == hash && r.level == level && r.message == message) {
            entry = &r;
            break;
        }
    if (!entry) {
        if (w.repeats.size() < kRepeatSlots) {
            entry = &w.repeats.emplace_back();
        } else {
            entry = &w.repeats.front();
            for (Repeat &r : w.repeats)
                if (r.lastUse < entry->lastUse)
                    entry = &r;
            countRepeats(w, *entry, now);
        }
        entry->level = level;
        entry->hash = hash;
        entry->message = message;
        entry->second = now;
        entry->count = 0;
        entry->suppressed = 0;
    }
    entry->lastUse = ++w.uses;
    if (entry->second != now) {
        countRepeats(w, *entry, now);
        entry->second = now;
        entry->count = 0;
    }
    if (++entry->count <= Wlogger::kRepeatsPerSecond)
        return true;
    ++entry->suppressed;
    return false;
}

void writeAll(int fd, const std::string &bytes, std::size_t &written)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t put = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return; // a full disk or a closed file loses the rest silently
        done += static_cast<std::size_t>(put);
        written += static_cast<std::size_t>(put);
    }
}

// Writes the lines in order with as few writes as the bound allows, then
// forces them to storage.
void writeLines(Writer &w, const std::deque<std::string> &lines)
{
    std::lock_guard file(w.fileLock);
    if (w.fd < 0)
        return;
    const std::size_t bound = w.maxFileBytes.load();
    std::string chunk;
    for (const std::string &line : lines) {
        if (bound > 0 && w.written + chunk.size() + line.size() > bound) {
            // Started over: the log never outgrows its bound.
            writeAll(w.fd, chunk, w.written);
            chunk.clear();
            if (ftruncate(w.fd, 0) == 0 && lseek(w.fd, 0, SEEK_SET) == 0)
                w.written = 0;
        }
        chunk += line;
    }
    writeAll(w.fd, chunk, w.written);
    fdatasync(w.fd);
}

// Takes what is queued and writes it, the drop count last (under w.lock,
// released while writing).
void writeQueued(Writer &w, std::unique_lock<std::mutex> &guard)
{
    std::deque<std::string> lines;
    lines.swap(w.queue);
    w.queuedBytes = 0;
    if (w.dropped > 0) {
        // The drops came while all of these waited: their count follows them.
        const std::uint64_t dropped = w.dropped;
        w.dropped = 0;
        lines.push_back("TnLog " + timeOf(w, unixNow()) + " [E] log: " + std::to_string(dropped)
                        + " lines dropped, the writer fell behind\n");
    }
    const std::uint64_t upTo = w.handedIn;
    guard.unlock();
    writeLines(w, lines);
    guard.lock();
    w.writtenUpTo = upTo;
    w.done.notify_all();
}

void runWriter(Writer &w)
{
    std::unique_lock guard(w.lock);
    for (;;) {
        // Once a second at least, so that the count of a flood that stopped
        // is written.
        w.wake.wait_for(guard, std::chrono::seconds(1), [&] { return !w.queue.empty(); });
        countDueRepeats(w, unixNow(), false);
        if (!w.queue.empty())
            writeQueued(w, guard);
    }
}

// Under w.lock.
void startWriterThread(Writer &w)
{
    if (w.threadRunning)
        return;
    try {
        std::thread([&w] { runWriter(w); }).detach();
        w.threadRunning = true;
    } catch (const std::system_error &) {
        // No thread to be had: the lines wait for flush() or Close(), which
        // then write them themselves; a caller is never failed for its log.
    }
}

// A fork never copies a lock held by another thread into the child.
void beforeFork()
{
    Writer &w = diaryLog();
    w.fileLock.lock();
    w.lock.lock();
}

void afterForkInParent()
{
    Writer &w = diaryLog();
    w.lock.unlock();
    w.fileLock.unlock();
}

// The child has no writer thread; what the parent queued is the parent's to
// write. The child's first line starts a writer of its own.
void afterForkInChild()
{
    Writer &w = diaryLog();
    w.threadRunning = false;
    w.queue.clear();
    w.queuedBytes = 0;
    w.dropped = 0;
    w.writtenUpTo = w.handedIn;
    w.lock.unlock();
    w.fileLock.unlock();
}

Writer &diaryLog()
{
    static Writer *writer = [] {
        auto *created = new Writer;
        pthread_atfork(beforeFork, afterForkInParent, afterForkInChild);
        std::atexit([] { Wlogger::flush(); });
        return created;
    }();
    return *writer;
}

// Creates every missing folder of `dir` with 0700. A component that exists
// and is a symbolic link is refused.
std::string makeFolders(const std::string &dir)
{
    std::string path;
    std::size_t pos = 0;
    while (pos < dir.size()) {
        const std::size_t next = dir.find('/', pos);
        const std::size_t end = next == std::string::npos ? dir.size() : next;
        path = dir.substr(0, end);
        pos = end + 1;
        if (path.empty() || path == "." || path == "..")
            continue;
        struct stat st;
        if (lstat(path.c_str(), &st) == 0) {
            if (S_ISLNK(st.st_mode))
                return "open " + path + ": refusing to follow a symbolic link";
            continue;
        }
        mkdir(path.c_str(), 0700); // errors show up as the opening error
    }
    return {};
}

} // namespace

std::string Wlogger::LogDiaryInit(const std::string &given)
{
    std::string path = given;
    std::string dir;
    if (given.find('/') == std::string::npos) {
        dir = "diary";
        path = "./diary/info_diary.log";
    } else {
        dir = given.substr(0, given.rfind('/') + 1);
    }
    if (std::string error = makeFolders(dir); !error.empty())
        return error;
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return "open " + path + ": " + std::strerror(errno);
    fchmod(fd, 0600); // an existing file keeps no wider rights
    Writer &w = diaryLog();
    flush(); // the lines of the previous file go to it
    {
        std::lock_guard file(w.fileLock);
        if (w.fd >= 0)
            ::close(w.fd);
        w.fd = fd;
        w.written = 0;
    }
    std::lock_guard guard(w.lock);
    startWriterThread(w);
    w.open = true;
    return {};
}

void Wlogger::setMaxBytes(std::size_t maxFileBytes)
{
    diaryLog().maxFileBytes = maxFileBytes;
}

void Wlogger::flush()
{
    Writer &w = diaryLog();
    std::unique_lock guard(w.lock);
    countDueRepeats(w, unixNow(), true);
    if (!w.threadRunning) {
        // No writer in this process (a forked child that has not logged yet).
        if (!w.queue.empty() || w.dropped > 0)
            writeQueued(w, guard);
        return;
    }
    const std::uint64_t target = w.handedIn;
    w.wake.notify_one();
    w.done.wait(guard, [&] { return w.writtenUpTo >= target; });
}

void Wlogger::Close()
{
    Writer &w = diaryLog();
    w.open = false; // what comes later is lost
    flush();
    std::lock_guard file(w.fileLock);
    if (w.fd >= 0)
        ::close(w.fd);
    w.fd = -1;
}

void Wlogger::SaveInfoLog(const std::string &message)
{
    write(" [I] ", message);
}

void Wlogger::SaveDebugLog(const std::string &message)
{
    write(" [D] ", message);
}

void Wlogger::SaveErrLog(const std::string &message)
{
    write(" [E] ", message);
}

std::string Wlogger::formatTime(std::int64_t unixSeconds)
{
    const std::time_t t = static_cast<std::time_t>(unixSeconds + 8 * 3600);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
    return text;
}

std::string Wlogger::getTime()
{
    return formatTime(unixNow());
}

void Wlogger::write(const char *level, const std::string &message)
{
    Writer &w = diaryLog();
    if (!w.open.load())
        return;
    const std::int64_t now = unixNow();
    std::lock_guard guard(w.lock);
    if (!w.open.load())
        return;
    startWriterThread(w); // a forked child's first line
    if (admit(w, level, message, now))
        enqueue(w, level, message, now);
}

} // namespace tunnel
