#include "logger/Wlogger.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

namespace tunnel {

namespace {

// One writer for the process: the descriptor and the lock that serialises
// every line and the close.
struct Writer {
    std::mutex lock;
    int fd = -1;
    std::size_t maxFileBytes = 0; // 0: unbounded
    std::size_t written = 0;      // bytes in the file since it was opened or started over
};

Writer &diaryLog()
{
    static Writer writer;
    return writer;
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
    std::lock_guard lock(w.lock);
    if (w.fd >= 0)
        ::close(w.fd);
    w.fd = fd;
    w.written = 0;
    return {};
}

void Wlogger::setMaxBytes(std::size_t maxFileBytes)
{
    Writer &w = diaryLog();
    std::lock_guard lock(w.lock);
    w.maxFileBytes = maxFileBytes;
}

void Wlogger::Close()
{
    Writer &w = diaryLog();
    std::lock_guard lock(w.lock);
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
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return formatTime(std::chrono::duration_cast<std::chrono::seconds>(now).count());
}

void Wlogger::write(const char *level, const std::string &message)
{
    Writer &w = diaryLog();
    {
        std::lock_guard lock(w.lock);
        if (w.fd < 0)
            return;
    }
    std::string line = "TnLog " + getTime() + level + message;
    std::lock_guard lock(w.lock);
    if (w.fd < 0)
        return;
    if (w.maxFileBytes > 0) {
        if (line.size() > kMaxLineBytes) {
            line.resize(kMaxLineBytes);
            line += " ...(cut)";
        }
        if (w.written + line.size() + 1 > w.maxFileBytes) {
            // Started over: the log never outgrows its bound.
            if (ftruncate(w.fd, 0) == 0 && lseek(w.fd, 0, SEEK_SET) == 0)
                w.written = 0;
        }
    }
    line += "\n";
    const ssize_t put = ::write(w.fd, line.data(), line.size());
    if (put > 0)
        w.written += static_cast<std::size_t>(put);
    // a full disk or a closed file loses the line silently
    fdatasync(w.fd);
}

} // namespace tunnel
