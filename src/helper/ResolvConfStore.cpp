#include "ResolvConfStore.h"

#include "SecureDir.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sstream>
#include <unistd.h>

namespace zkhelper {

namespace {

constexpr std::size_t kMaxResolvBytes = 1024 * 1024;
const char kRecordMagic[] = "velto-resolv 1";

struct Original
{
    std::string kind; // "file", "link" or "absent"
    unsigned mode = 0644;
    unsigned uid = 0;
    unsigned gid = 0;
    std::string payload; // file bytes or link target
};

std::string encodeRecord(const Original &o)
{
    char header[128];
    std::snprintf(header, sizeof header, "%s %s %o %u %u\n", kRecordMagic, o.kind.c_str(), o.mode, o.uid, o.gid);
    return header + o.payload;
}

bool decodeRecord(const std::string &text, Original *o)
{
    const std::size_t nl = text.find('\n');
    if (nl == std::string::npos)
        return false;
    std::istringstream header(text.substr(0, nl));
    std::string magic1, magic2;
    header >> magic1 >> magic2 >> o->kind >> std::oct >> o->mode >> std::dec >> o->uid >> o->gid;
    if (!header || magic1 + " " + magic2 != kRecordMagic)
        return false;
    if (o->kind != "file" && o->kind != "link" && o->kind != "absent")
        return false;
    o->payload = text.substr(nl + 1);
    return true;
}

} // namespace

ResolvConfStore::ResolvConfStore(std::string resolvConfPath, std::string runtimeDir, std::string recordName)
    : m_runtimeDir(std::move(runtimeDir)), m_recordName(std::move(recordName))
{
    const std::size_t slash = resolvConfPath.rfind('/');
    if (slash == std::string::npos) {
        m_folder = ".";
        m_name = resolvConfPath;
    } else {
        m_folder = slash == 0 ? "/" : resolvConfPath.substr(0, slash);
        m_name = resolvConfPath.substr(slash + 1);
    }
}

std::string ResolvConfStore::compose(std::string_view original, const std::vector<std::string> &servers)
{
    std::string text = "# Written by ZKHelper while the tunnel is up; the previous file returns when it goes down.\n";
    for (const std::string &s : servers)
        text += "nameserver " + s + "\n";
    std::size_t start = 0;
    while (start < original.size()) {
        std::size_t nl = original.find('\n', start);
        if (nl == std::string_view::npos)
            nl = original.size();
        const std::string_view line = original.substr(start, nl - start);
        for (const char *keep : {"search", "domain", "options"}) {
            const std::size_t k = std::strlen(keep);
            if (line.size() > k && line.substr(0, k) == keep && (line[k] == ' ' || line[k] == '\t')) {
                text.append(line);
                text += '\n';
            }
        }
        start = nl + 1;
    }
    return text;
}

HelperResult ResolvConfStore::apply(const std::vector<std::string> &servers)
{
    std::string why;
    auto runtime = SecureDir::openPrivate(m_runtimeDir, &why);
    if (!runtime)
        return HelperResult::failed(why);
    auto folder = SecureDir::openExisting(m_folder, &why);
    if (!folder)
        return HelperResult::failed(why);

    Original original;
    struct stat st {};
    if (runtime->statEntry(m_recordName, &st)) {
        const auto text = runtime->readFile(m_recordName, kMaxResolvBytes + 256, &why);
        if (!text || !decodeRecord(*text, &original))
            return HelperResult::failed("the saved resolver settings are unreadable");
    } else {
        if (!folder->statEntry(m_name, &st)) {
            if (errno != ENOENT)
                return HelperResult::failed("cannot examine " + folder->filePath(m_name) + ": " + std::strerror(errno));
            original.kind = "absent";
        } else if (S_ISLNK(st.st_mode)) {
            char target[PATH_MAX + 1];
            const ssize_t n = readlinkat(folder->fd(), m_name.c_str(), target, PATH_MAX);
            if (n <= 0)
                return HelperResult::failed("cannot read the link " + folder->filePath(m_name));
            original.kind = "link";
            original.payload.assign(target, static_cast<std::size_t>(n));
        } else if (S_ISREG(st.st_mode)) {
            const auto bytes = folder->readFile(m_name, kMaxResolvBytes, &why, &st);
            if (!bytes)
                return HelperResult::failed(why);
            original.kind = "file";
            original.mode = st.st_mode & 07777;
            original.uid = st.st_uid;
            original.gid = st.st_gid;
            original.payload = *bytes;
        } else {
            return HelperResult::failed("not a regular file: " + folder->filePath(m_name));
        }
        if (!runtime->writeAtomic(m_recordName, encodeRecord(original), 0600, &why))
            return HelperResult::failed(why);
    }

    const std::string text = compose(original.kind == "file" ? original.payload : std::string(), servers);
    const mode_t mode = original.kind == "file" ? static_cast<mode_t>(original.mode & 0777) : 0644;
    bool busy = false;
    if (!folder->writeAtomic(m_name, text, mode | 0444, &why, &busy)) {
        if (!busy || !folder->writeInPlace(m_name, text, &why))
            return HelperResult::failed(why);
    }
    return HelperResult::ok();
}

HelperResult ResolvConfStore::restore()
{
    std::string why;
    auto runtime = SecureDir::openPrivate(m_runtimeDir, &why);
    if (!runtime)
        return HelperResult::failed(why);
    struct stat st {};
    if (!runtime->statEntry(m_recordName, &st))
        return HelperResult::ok(); // nothing was changed
    Original original;
    const auto text = runtime->readFile(m_recordName, kMaxResolvBytes + 256, &why);
    if (!text || !decodeRecord(*text, &original))
        return HelperResult::failed("the saved resolver settings are unreadable");
    auto folder = SecureDir::openExisting(m_folder, &why);
    if (!folder)
        return HelperResult::failed(why);

    if (original.kind == "file") {
        bool busy = false;
        if (folder->writeAtomic(m_name, original.payload, static_cast<mode_t>(original.mode), &why, &busy)) {
            if (fchownat(folder->fd(), m_name.c_str(), original.uid, original.gid, AT_SYMLINK_NOFOLLOW) != 0
                && errno != EPERM)
                return HelperResult::failed("cannot restore the owner of " + folder->filePath(m_name));
        } else if (!busy || !folder->writeInPlace(m_name, original.payload, &why)) {
            return HelperResult::failed(why);
        }
    } else if (original.kind == "link") {
        if (!folder->replaceWithSymlink(m_name, original.payload, &why))
            return HelperResult::failed(why);
    } else if (!folder->removeFile(m_name, &why)) {
        return HelperResult::failed(why);
    }
    if (!runtime->removeFile(m_recordName, &why))
        return HelperResult::failed(why);
    return HelperResult::ok();
}

} // namespace zkhelper
