/*
 * Replaces the resolver file with one naming the given DNS servers, and later brings back what was
 * there before: a file, a link or nothing. Applying first finds or makes a record of the original
 * in the private state folder, stores it, changes the file, and then adds the new file's device
 * and inode to the record. Restoring looks the record up by boot and namespaces, or by that device
 * and inode, puts the original back only while the file is still the helper's own, and deletes the
 * record last. Both directions recognise the helper's text by its first line.
 */
#include "ResolvConfStore.h"

#include <algorithm>

#include "SecureDir.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/random.h>
#include <unistd.h>

namespace zkhelper {

namespace {

constexpr std::size_t kMaxResolvBytes = 1024 * 1024;
// Two words on purpose: decode() reads them as two tokens and joins them with one space. A record
// that starts otherwise is skipped by findRecord().
const char kRecordMagic[] = "velto-resolv 2";
// A temporary file of another program's write in the shared folder is left
// alone until it is this old.
constexpr long kSharedTempAge = 120;

// Where this run is: boot, mount and network namespace.
struct Place
{
    std::string boot;
    unsigned long long mountNs = 0;
    unsigned long long netNs = 0;
};

// What cannot be read keeps a filler, 0 for a namespace and "-" for the boot id. The boot id must
// be one non-empty word, because the record header is split at blanks and an empty field would
// shift all those after it.
Place currentPlace()
{
    Place p;
    std::ifstream in("/proc/sys/kernel/random/boot_id");
    std::getline(in, p.boot);
    if (p.boot.empty() || p.boot.find_first_of(" \t") != std::string::npos)
        p.boot = "-";
    struct stat st {};
    // stat follows the link, so the inode number is that of the namespace itself: two processes in
    // the same mount namespace get the same number.
    if (stat("/proc/self/ns/mnt", &st) == 0)
        p.mountNs = st.st_ino;
    if (stat("/proc/self/ns/net", &st) == 0)
        p.netNs = st.st_ino;
    return p;
}

// The helper's own text: it starts with the marker, or with the one an
// earlier helper wrote (a file written before an update still comes back).
bool startsWithMarker(const std::string &text)
{
    // Stays here as long as files with this older first line may still exist; without it they
    // would be taken for someone else's.
    static const std::string earlier =
        "# Written by ZKHelper while the tunnel is up; the previous file returns when it goes down.\n";
    for (const std::string *m : {&ResolvConfStore::ownTextMarker(), &earlier}) {
        if (text.compare(0, m->size(), *m) == 0)
            return true;
    }
    return false;
}

// The helper's own text whose record was lost, as an original: every line
// but its first. The servers stay, since the true original is unknown and a
// resolver file without servers leaves the machine without DNS.
std::string withoutOwnLines(const std::string &text)
{
    std::string out;
    std::istringstream in(text);
    bool first = true;
    for (std::string line; std::getline(in, line);) {
        if (first) {
            first = false;
            continue;
        }
        out += line + "\n";
    }
    return out;
}

} // namespace

// Must stay a single line ending in a newline, since withoutOwnLines() drops exactly one line. If
// the text changes, the present one has to join the earlier ones in startsWithMarker(), or files
// already written are no longer recognised.
const std::string &ResolvConfStore::ownTextMarker()
{
    static const std::string marker =
        "# Written by ZKHelper for its tunnel's DNS (setDNS); the previous file comes back at deleteDNS, not when the"
        " tunnel goes down.\n";
    return marker;
}

// One header line, then the payload byte for byte. The mode is written in octal (0644 as "644"),
// and std::dec has to follow it because the base stays set on the stream. Fields and order must
// match decode().
std::string ResolvConfStore::encode(const Record &r)
{
    std::ostringstream h;
    h << kRecordMagic << ' ' << r.kind << ' ' << std::oct << r.mode << std::dec << ' ' << r.uid << ' ' << r.gid << ' '
      << r.owner << ' ' << r.boot << ' ' << r.mountNs << ' ' << r.netNs << ' ' << r.device << ' ' << r.inode << '\n';
    return h.str() + r.payload;
}

std::optional<ResolvConfStore::Record> ResolvConfStore::decode(const std::string &text)
{
    // Only the first newline separates header and payload, so the payload may hold newlines of its
    // own or be empty.
    const std::size_t nl = text.find('\n');
    if (nl == std::string::npos)
        return std::nullopt;
    std::istringstream header(text.substr(0, nl));
    std::string magic1, magic2;
    Record r;
    header >> magic1 >> magic2 >> r.kind >> std::oct >> r.mode >> std::dec >> r.uid >> r.gid >> r.owner >> r.boot
        >> r.mountNs >> r.netNs >> r.device >> r.inode;
    // A field that fails to parse leaves the stream failed for the rest, so this one test covers
    // them all.
    if (!header || magic1 + " " + magic2 != kRecordMagic)
        return std::nullopt;
    if (r.kind != "file" && r.kind != "link" && r.kind != "absent")
        return std::nullopt;
    r.payload = text.substr(nl + 1);
    return r;
}

ResolvConfStore::ResolvConfStore(const HelperConfig &config)
    : m_stateDir(config.stateDir), m_recordPrefix(config.resolvRecordPrefix), m_caller(config.callerUid)
{
    // "/etc/resolv.conf" gives "/etc" and "resolv.conf", "/resolv.conf" gives "/" and
    // "resolv.conf", and a bare "resolv.conf" gives "." as its folder.
    const std::string &path = config.resolvConf;
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        m_folder = ".";
        m_name = path;
    } else {
        m_folder = slash == 0 ? "/" : path.substr(0, slash);
        m_name = path.substr(slash + 1);
    }
}

// Of the original only search, domain and options lines are carried over, behind the new servers;
// its own nameserver lines and comments are left out.
std::string ResolvConfStore::compose(std::string_view original, const std::vector<std::string> &servers)
{
    std::string text = ownTextMarker();
    for (const std::string &s : servers)
        text += "nameserver " + s + "\n";
    std::size_t start = 0;
    while (start < original.size()) {
        std::size_t nl = original.find('\n', start);
        // A last line without a newline ends at the end of the text; start then moves past the
        // size and the loop stops.
        if (nl == std::string_view::npos)
            nl = original.size();
        const std::string_view line = original.substr(start, nl - start);
        for (const char *keep : {"search", "domain", "options"}) {
            const std::size_t k = std::strlen(keep);
            // The length test comes first so that line[k] exists. A blank must follow the word:
            // "search lan" is kept, "searching x" and a bare "options" are not.
            if (line.size() > k && line.substr(0, k) == keep && (line[k] == ' ' || line[k] == '\t')) {
                text.append(line);
                text += '\n';
            }
        }
        start = nl + 1;
    }
    return text;
}

namespace {

struct Found
{
    std::string name; // record file name
    ResolvConfStore::Record record;
};

// The record of the resolver file this run sees: same boot and namespaces;
// or the same device and inode holding the helper's text.
std::optional<Found> findRecord(const SecureDir &state, const std::string &prefix, const Place &here,
                                const struct stat *file, const std::string &fileText)
{
    // The first match wins. Entries that cannot be read or decoded are passed over, so one damaged
    // record does not hide the others.
    for (const std::string &entry : state.entries()) {
        if (entry.rfind(prefix, 0) != 0 || SecureDir::isTemporaryName(entry))
            continue;
        std::string why;
        // The extra 512 bytes leave room for the header in front of a payload of full size.
        const auto text = state.readFile(entry, kMaxResolvBytes + 512, &why);
        if (!text)
            continue;
        const auto r = ResolvConfStore::decode(*text);
        if (!r)
            continue;
        // The same place; or the very file the helper wrote, still holding
        // its text (seen from another mount namespace, as "ip netns exec"
        // makes one per command, or after a reboot).
        const bool samePlace = r->boot == here.boot && r->mountNs == here.mountNs && r->netNs == here.netNs;
        // Inode 0 counts as unknown and matches nothing. The marker is asked for as well, because
        // an inode number can be used again for an unrelated file.
        const bool sameFile = file && r->inode != 0 && r->device == file->st_dev && r->inode == file->st_ino
            && startsWithMarker(fileText);
        const bool match = samePlace || sameFile;
        if (match)
            return Found{entry, *r};
    }
    return std::nullopt;
}

} // namespace

HelperResult ResolvConfStore::apply(const std::vector<std::string> &servers)
{
    std::string why;
    auto state = SecureDir::openPrivate(m_stateDir, &why);
    if (!state)
        return HelperResult::failed(why);
    auto folder = SecureDir::openExisting(m_folder, &why);
    if (!folder)
        return HelperResult::failed(why);
    state->sweepTemporaries();
    folder->sweepTemporaries(m_name, kSharedTempAge);

    const Place here = currentPlace();
    struct stat st {};
    const bool present = folder->statEntry(m_name, &st);
    // Only ENOENT means there is no file. Taking another error for that would record "absent", and
    // restore() would then remove the file instead of bringing the old one back.
    if (!present && errno != ENOENT)
        return HelperResult::failed("cannot examine " + folder->filePath(m_name) + ": " + std::strerror(errno));
    std::string current;
    if (present && S_ISREG(st.st_mode)) {
        const auto bytes = folder->readFile(m_name, kMaxResolvBytes, &why, &st);
        if (!bytes)
            return HelperResult::failed(why);
        current = *bytes;
    }

    std::string recordName;
    Record record;
    if (const auto found = findRecord(*state, m_recordPrefix, here, present ? &st : nullptr, current)) {
        // A repeated apply keeps the original saved the first time; saving anew would store the
        // helper's own text in its place.
        recordName = found->name;
        record = found->record;
    } else {
        recordName = m_recordPrefix + randomHex() + ".saved";
        if (!present) {
            record.kind = "absent";
        } else if (S_ISLNK(st.st_mode)) {
            char target[PATH_MAX + 1];
            // readlinkat adds no terminating zero, so the payload is taken by the returned length.
            const ssize_t n = readlinkat(folder->fd(), m_name.c_str(), target, PATH_MAX);
            if (n <= 0)
                return HelperResult::failed("cannot read the link " + folder->filePath(m_name));
            record.kind = "link";
            record.payload.assign(target, static_cast<std::size_t>(n));
        } else if (S_ISREG(st.st_mode)) {
            record.kind = "file";
            // All permission bits are kept for restore(), although the file written below gets
            // only some of them.
            record.mode = st.st_mode & 07777;
            record.uid = st.st_uid;
            record.gid = st.st_gid;
            // The helper's own text (its record was lost) is no original:
            // only what it kept of the one before is.
            record.payload = startsWithMarker(current) ? withoutOwnLines(current) : current;
        } else {
            return HelperResult::failed("not a regular file: " + folder->filePath(m_name));
        }
    }
    // The record follows the tunnel whose servers the file holds now.
    record.owner = m_caller;
    // A record matched by its file alone may come from another boot or namespace; from now on it
    // belongs to this one.
    record.boot = here.boot;
    record.mountNs = here.mountNs;
    record.netNs = here.netNs;
    // The record is in place before the file changes.
    if (!state->writeAtomic(recordName, encode(record), 0600, &why))
        return HelperResult::failed(why);

    // For a link the payload is its target, not resolver text, so only a regular file's payload is
    // handed on.
    const std::string text = compose(record.kind == "file" ? record.payload : std::string(), servers);
    const mode_t mode = record.kind == "file" ? static_cast<mode_t>(record.mode & 0777) : 0644;
    // A mount point cannot be replaced by a rename, so its content is overwritten instead.
    if (present && S_ISREG(st.st_mode) && folder->isMountPoint(m_name)) {
        if (!folder->writeInPlace(m_name, text, &why))
            return HelperResult::failed(why);
    } else {
        bool busy = false;
        // Everyone may read the new file whatever the original allowed: 0600 becomes 0644 here.
        // Only a busy target falls back to writing in place; other errors end the run.
        if (!folder->writeAtomic(m_name, text, mode | 0444, &why, &busy)) {
            if (!busy || !folder->writeInPlace(m_name, text, &why))
                return HelperResult::failed(why);
        }
    }
    // Device and inode are known only now, since replacing the file gives it a new inode; hence
    // the second write of the record.
    struct stat written {};
    if (folder->statEntry(m_name, &written)) {
        record.device = written.st_dev;
        record.inode = written.st_ino;
        if (!state->writeAtomic(recordName, encode(record), 0600, &why))
            return HelperResult::failed(why);
    }
    return HelperResult::ok();
}

HelperResult ResolvConfStore::restore(const std::vector<unsigned> &tunnelUsers)
{
    std::string why;
    auto state = SecureDir::openPrivate(m_stateDir, &why);
    if (!state)
        return HelperResult::failed(why);
    auto folder = SecureDir::openExisting(m_folder, &why);
    if (!folder)
        return HelperResult::failed(why);
    state->sweepTemporaries();
    folder->sweepTemporaries(m_name, kSharedTempAge);

    const Place here = currentPlace();
    struct stat st {};
    const bool present = folder->statEntry(m_name, &st);
    std::string current;
    if (present && S_ISREG(st.st_mode)) {
        if (const auto bytes = folder->readFile(m_name, kMaxResolvBytes, &why, &st))
            current = *bytes;
    }
    const auto found = findRecord(*state, m_recordPrefix, here, present ? &st : nullptr, current);
    if (!found)
        return HelperResult::ok(); // nothing was changed here
    const Record &original = found->record;
    // Example: with owner 1000 and caller 1001, this refuses while 1000 is among tunnelUsers; once
    // it is not, 1001 may restore.
    if (original.owner != m_caller
        && std::find(tunnelUsers.begin(), tunnelUsers.end(), original.owner) != tunnelUsers.end())
        return HelperResult::refused("the resolver settings were changed by another user's tunnel");

    // Only the file the helper wrote is put back; a file written since by
    // someone else stays, and the record goes.
    const bool stillOurs = present && S_ISREG(st.st_mode) && startsWithMarker(current)
        && (original.inode == 0 || (st.st_dev == original.device && st.st_ino == original.inode));
    // For "absent" the original state is no file at all, so the last branch removes the helper's.
    if (stillOurs) {
        if (original.kind == "file") {
            bool busy = false;
            if (folder->isMountPoint(m_name)) {
                if (!folder->writeInPlace(m_name, original.payload, &why))
                    return HelperResult::failed(why);
            } else if (folder->writeAtomic(m_name, original.payload, static_cast<mode_t>(original.mode), &why, &busy)) {
                // The owner is set on the name itself, never through a link. EPERM is let pass, so
                // the content still comes back where ownership may not be changed.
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
    }
    // Comes last, so that a failure above leaves the record for another try.
    if (!state->removeFile(found->name, &why))
        return HelperResult::failed(why);
    return HelperResult::ok();
}

} // namespace zkhelper
