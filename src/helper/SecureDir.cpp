#include "SecureDir.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <ctime>
#include <sys/random.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace zkhelper {

namespace {

std::string errnoText(const std::string &what, const std::string &path, int err)
{
    return what + " " + path + ": " + std::strerror(err);
}

bool setWhy(std::string *why, std::string text)
{
    if (why)
        *why = std::move(text);
    return false;
}

bool writeAll(int fd, std::string_view bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t put = write(fd, bytes.data() + done, bytes.size() - done);
        if (put < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += static_cast<std::size_t>(put);
    }
    return true;
}

} // namespace

std::optional<SecureDir> SecureDir::openPrivate(const std::string &path, std::string *why)
{
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        setWhy(why, errnoText("cannot create", path, errno));
        return std::nullopt;
    }
    const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        setWhy(why, errnoText("cannot open", path, errno));
        return std::nullopt;
    }
    SecureDir dir(fd, path);
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode)) {
        setWhy(why, "not a folder: " + path);
        return std::nullopt;
    }
    if (st.st_uid != geteuid()) {
        setWhy(why, "runtime folder has the wrong owner: " + path);
        return std::nullopt;
    }
    if ((st.st_mode & 077) != 0 && fchmod(fd, 0700) != 0) {
        setWhy(why, errnoText("cannot restrict", path, errno));
        return std::nullopt;
    }
    return dir;
}

std::optional<SecureDir> SecureDir::openPrivateChild(const std::string &name, bool create, std::string *why) const
{
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") {
        setWhy(why, "not a folder name: " + name);
        return std::nullopt;
    }
    if (create && mkdirat(m_fd, name.c_str(), 0700) != 0 && errno != EEXIST) {
        setWhy(why, errnoText("cannot create", filePath(name), errno));
        return std::nullopt;
    }
    const int fd = openat(m_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        setWhy(why, errnoText("cannot open", filePath(name), errno));
        return std::nullopt;
    }
    SecureDir dir(fd, filePath(name));
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) {
        setWhy(why, "not a private folder: " + filePath(name));
        return std::nullopt;
    }
    if ((st.st_mode & 077) != 0 && fchmod(fd, 0700) != 0) {
        setWhy(why, errnoText("cannot restrict", filePath(name), errno));
        return std::nullopt;
    }
    return dir;
}

std::optional<SecureDir> SecureDir::openExisting(const std::string &path, std::string *why)
{
    const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        setWhy(why, errnoText("cannot open", path, errno));
        return std::nullopt;
    }
    return SecureDir(fd, path);
}

SecureDir::SecureDir(SecureDir &&other) noexcept : m_fd(other.m_fd), m_path(std::move(other.m_path))
{
    other.m_fd = -1;
}

SecureDir &SecureDir::operator=(SecureDir &&other) noexcept
{
    if (this != &other) {
        if (m_fd >= 0)
            close(m_fd);
        m_fd = other.m_fd;
        m_path = std::move(other.m_path);
        other.m_fd = -1;
    }
    return *this;
}

SecureDir::~SecureDir()
{
    if (m_fd >= 0)
        close(m_fd);
}

std::string randomHex()
{
    unsigned char random[8];
    if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random))
        return {};
    static const char hex[] = "0123456789abcdef";
    std::string s;
    for (unsigned char b : random) {
        s += hex[b >> 4];
        s += hex[b & 15];
    }
    return s;
}

std::optional<std::string> SecureDir::makeTempName(const std::string &name) const
{
    const std::string suffix = randomHex();
    if (suffix.empty())
        return std::nullopt;
    return "." + name + ".tmp-" + suffix;
}

bool SecureDir::writeAtomic(const std::string &name, std::string_view bytes, mode_t mode, std::string *why,
                            bool *busy) const
{
    if (busy)
        *busy = false;
    const auto temp = makeTempName(name);
    if (!temp)
        return setWhy(why, "cannot name a temporary file for " + filePath(name));
    const int fd = openat(m_fd, temp->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0)
        return setWhy(why, errnoText("cannot create a temporary file for", filePath(name), errno));
    bool good = fchmod(fd, mode) == 0 && writeAll(fd, bytes) && fsync(fd) == 0;
    int err = errno;
    if (close(fd) != 0 && good) {
        good = false;
        err = errno;
    }
    if (!good) {
        unlinkat(m_fd, temp->c_str(), 0);
        return setWhy(why, errnoText("cannot write", filePath(name), err));
    }
    if (renameat(m_fd, temp->c_str(), m_fd, name.c_str()) != 0) {
        err = errno;
        unlinkat(m_fd, temp->c_str(), 0);
        if (busy && err == EBUSY)
            *busy = true;
        return setWhy(why, errnoText("cannot replace", filePath(name), err));
    }
    fsync(m_fd);
    return true;
}

bool SecureDir::writeInPlace(const std::string &name, std::string_view bytes, std::string *why) const
{
    const int fd = openat(m_fd, name.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return setWhy(why, errnoText("cannot open", filePath(name), errno));
    struct stat st {};
    bool good = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    int err = good ? 0 : EINVAL;
    if (good) {
        good = writeAll(fd, bytes) && ftruncate(fd, static_cast<off_t>(bytes.size())) == 0 && fsync(fd) == 0;
        err = errno;
    }
    close(fd);
    if (!good)
        return setWhy(why, errnoText("cannot write", filePath(name), err));
    return true;
}

bool SecureDir::replaceWithSymlink(const std::string &name, const std::string &target, std::string *why) const
{
    const auto temp = makeTempName(name);
    if (!temp)
        return setWhy(why, "cannot name a temporary link for " + filePath(name));
    if (symlinkat(target.c_str(), m_fd, temp->c_str()) != 0)
        return setWhy(why, errnoText("cannot create a link for", filePath(name), errno));
    if (renameat(m_fd, temp->c_str(), m_fd, name.c_str()) != 0) {
        const int err = errno;
        unlinkat(m_fd, temp->c_str(), 0);
        return setWhy(why, errnoText("cannot replace", filePath(name), err));
    }
    fsync(m_fd);
    return true;
}

std::optional<std::string> SecureDir::readFile(const std::string &name, std::size_t maxBytes, std::string *why,
                                               struct stat *info) const
{
    const int fd = openat(m_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        setWhy(why, errnoText("cannot open", filePath(name), errno));
        return std::nullopt;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        setWhy(why, "not a regular file: " + filePath(name));
        return std::nullopt;
    }
    if (info)
        *info = st;
    std::string data;
    char buffer[16384];
    for (;;) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            const int err = errno;
            close(fd);
            setWhy(why, errnoText("cannot read", filePath(name), err));
            return std::nullopt;
        }
        if (got == 0)
            break;
        data.append(buffer, static_cast<std::size_t>(got));
        if (data.size() > maxBytes) {
            close(fd);
            setWhy(why, "file too large: " + filePath(name));
            return std::nullopt;
        }
    }
    close(fd);
    return data;
}

bool SecureDir::statEntry(const std::string &name, struct stat *info) const
{
    return fstatat(m_fd, name.c_str(), info, AT_SYMLINK_NOFOLLOW) == 0;
}

bool SecureDir::removeFile(const std::string &name, std::string *why) const
{
    if (unlinkat(m_fd, name.c_str(), 0) != 0 && errno != ENOENT)
        return setWhy(why, errnoText("cannot remove", filePath(name), errno));
    return true;
}

bool SecureDir::renameEntry(const std::string &from, const std::string &to, std::string *why) const
{
    if (renameat(m_fd, from.c_str(), m_fd, to.c_str()) != 0)
        return setWhy(why, errnoText("cannot rename", filePath(from), errno));
    return true;
}

bool SecureDir::removeFolder(const std::string &name, std::string *why) const
{
    const int fd = openat(m_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT)
            return true;
        return setWhy(why, errnoText("cannot open", filePath(name), errno));
    }
    SecureDir inner(fd, filePath(name));
    for (const std::string &entry : inner.entries())
        unlinkat(fd, entry.c_str(), 0);
    if (unlinkat(m_fd, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
        return setWhy(why, errnoText("cannot remove", filePath(name), errno));
    return true;
}

std::vector<std::string> SecureDir::entries() const
{
    std::vector<std::string> names;
    const int fd = openat(m_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return names;
    DIR *d = fdopendir(fd);
    if (!d) {
        close(fd);
        return names;
    }
    while (const dirent *e = readdir(d)) {
        const std::string n = e->d_name;
        if (n != "." && n != "..")
            names.push_back(n);
    }
    closedir(d);
    return names;
}

bool SecureDir::isMountPoint(const std::string &name) const
{
    struct statx sx {};
    if (statx(m_fd, name.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS, &sx) != 0)
        return false;
    if (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT)
        return (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
    struct stat folder {};
    return fstat(m_fd, &folder) == 0 && makedev(sx.stx_dev_major, sx.stx_dev_minor) != folder.st_dev;
}

bool SecureDir::isTemporaryName(const std::string &name)
{
    const std::string marker = ".tmp-";
    if (name.size() < 1 + 1 + marker.size() + 16 || name[0] != '.')
        return false;
    const std::size_t at = name.size() - 16 - marker.size();
    if (name.compare(at, marker.size(), marker) != 0)
        return false;
    for (std::size_t i = name.size() - 16; i < name.size(); ++i) {
        const char c = name[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

int SecureDir::sweepTemporaries(const std::string &target, long minimumAgeSeconds) const
{
    int removed = 0;
    const time_t now = time(nullptr);
    for (const std::string &name : entries()) {
        if (!isTemporaryName(name))
            continue;
        if (!target.empty() && name.compare(1, target.size() + 5, target + ".tmp-") != 0)
            continue;
        struct stat st {};
        if (fstatat(m_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(st.st_mode))
            continue;
        if (minimumAgeSeconds > 0 && now - st.st_mtime < minimumAgeSeconds)
            continue;
        if (unlinkat(m_fd, name.c_str(), 0) == 0)
            ++removed;
    }
    return removed;
}

} // namespace zkhelper
