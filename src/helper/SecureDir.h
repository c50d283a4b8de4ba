#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/types.h>
#include <vector>

namespace zkhelper {

// A folder held open by descriptor; every file operation is relative to it
// and never follows a symbolic link in the last path component.
class SecureDir
{
public:
    // The helper's runtime folder: created with mode 0700 when missing; it
    // must be a real folder (not a link) owned by the effective user, and
    // group and other permissions are taken away when present.
    static std::optional<SecureDir> openPrivate(const std::string &path, std::string *why);

    // A private folder inside this one (see openPrivate), created when
    // missing and create is set.
    std::optional<SecureDir> openPrivateChild(const std::string &name, bool create, std::string *why) const;

    // An existing system folder (for example /etc), opened as it is.
    static std::optional<SecureDir> openExisting(const std::string &path, std::string *why);

    SecureDir(SecureDir &&other) noexcept;
    SecureDir &operator=(SecureDir &&other) noexcept;
    SecureDir(const SecureDir &) = delete;
    SecureDir &operator=(const SecureDir &) = delete;
    ~SecureDir();

    int fd() const { return m_fd; }
    const std::string &path() const { return m_path; }
    std::string filePath(const std::string &name) const { return m_path + "/" + name; }

    // Atomic replacement: a new file in this folder with the given mode, the
    // bytes, fsync, rename over name (a link at name is replaced, not
    // followed), fsync of the folder. Sets *busy (when given) when name is a
    // mount point that cannot be replaced; nothing is changed then.
    bool writeAtomic(const std::string &name, std::string_view bytes, mode_t mode, std::string *why,
                     bool *busy = nullptr) const;

    // Rewrites an existing regular file in place (for a file that is a mount
    // point): opened without following a link, written from its start,
    // truncated to the new length, fsync.
    bool writeInPlace(const std::string &name, std::string_view bytes, std::string *why) const;

    // Creates or replaces name with a symbolic link to target, atomically.
    bool replaceWithSymlink(const std::string &name, const std::string &target, std::string *why) const;

    // Reads a regular file (not through a link) of at most maxBytes.
    std::optional<std::string> readFile(const std::string &name, std::size_t maxBytes, std::string *why,
                                        struct stat *info = nullptr) const;

    // lstat of name; false when it does not exist or cannot be examined.
    bool statEntry(const std::string &name, struct stat *info) const;

    // Removes name; a missing file is not an error.
    bool removeFile(const std::string &name, std::string *why) const;

    // Renames an entry of this folder within it (replacing a file of the new
    // name); links are moved, never followed.
    bool renameEntry(const std::string &from, const std::string &to, std::string *why) const;

    // Removes a folder of this one with the files in it (not recursing
    // further, not following links); a missing folder is not an error.
    bool removeFolder(const std::string &name, std::string *why) const;

    // The names in this folder ("." and ".." left out).
    std::vector<std::string> entries() const;

    // True when name is the root of a mount (a file bind-mounted over
    // another, as "ip netns exec" does with resolv.conf): it cannot be
    // replaced by a rename and is rewritten in place instead.
    bool isMountPoint(const std::string &name) const;

    // Whether name is one of the temporary files writeAtomic and
    // replaceWithSymlink make (".<name>.tmp-" and 16 hex digits).
    static bool isTemporaryName(const std::string &name);

    // Removes the temporary files an interrupted write left in this folder.
    // With target set, only those of that name; with minimumAge, only those
    // last changed at least that many seconds ago (for a shared folder where
    // a write of another program may be under way). Returns how many went.
    int sweepTemporaries(const std::string &target = {}, long minimumAgeSeconds = 0) const;

private:
    SecureDir(int fd, std::string path) : m_fd(fd), m_path(std::move(path)) {}
    std::optional<std::string> makeTempName(const std::string &name) const;

    int m_fd = -1;
    std::string m_path;
};

// 16 random hex digits for a fresh file or folder name; empty when the
// system's random source fails.
std::string randomHex();

} // namespace zkhelper
