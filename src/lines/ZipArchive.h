#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

// Zip archives in memory, optionally password-protected (traditional PKWARE
// or AES entries are read; AES-256 is written).
//
// Reading is all or nothing: an archive is refused as a whole when it cannot
// be opened, when an entry name could land outside the target folder (an
// absolute path, a ".." part, a backslash, a drive letter) or is a symbolic
// link, when an entry fails to decrypt or its checksum does not match, or when
// the unpacked size passes the limit.
//
// libzip does the work in the zip module (ZipCodec), loaded on the calling
// thread with the first archive; when it cannot be loaded, every read and
// pack fails with an error saying so.
class ZipArchive
{
public:
    struct Entry
    {
        QString name; // path inside the archive, "/"-separated
        QByteArray data;
    };

    static constexpr qint64 kDefaultSizeLimit = 64 * 1024 * 1024;
    static constexpr int kMaxEntries = 4096;

    // Every file entry (folders are skipped). Nothing, with *error set, when
    // the archive is refused.
    static std::optional<std::vector<Entry>> read(const QByteArray &archive, const QByteArray &password,
                                                  QString *error = nullptr, qint64 sizeLimit = kDefaultSizeLimit);

    // Writes the file entries into folder, each file atomically. With `only`
    // given, just the entries of those names are written and an archive that
    // holds none of them is refused. Nothing is written unless the whole
    // archive reads cleanly.
    static bool extract(const QByteArray &archive, const QByteArray &password, const QString &folder,
                        const QStringList &only = {}, QString *error = nullptr);

    // An archive of the entries; each encrypted with AES-256 when a password
    // is given. Nothing when libzip refuses.
    static std::optional<QByteArray> pack(const std::vector<Entry> &entries, const QByteArray &password = {});

    // True for a relative "/"-separated path that stays inside its folder.
    static bool isSafeEntryName(const QString &name);
};
