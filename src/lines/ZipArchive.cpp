#include "ZipArchive.h"

#include <QDir>
#include <QFileInfo>

#include "AtomicFile.h"
#include "ModuleLoader.h"
#include "ZipCodec.h"

namespace {

void setError(QString *error, const QString &text)
{
    if (error)
        *error = text;
}

// The zip module, loaded on the calling thread with the first archive.
ZipCodec *codec(QString *error)
{
    QString why;
    ZipCodec *loaded = ModuleLoader::load<ZipCodec>(QStringLiteral("velto_zip"), &why);
    if (!loaded)
        setError(error, QStringLiteral("zip archives cannot be read or written: ") + why);
    return loaded;
}

} // namespace

bool ZipArchive::isSafeEntryName(const QString &name)
{
    if (name.isEmpty() || name.size() > 1024)
        return false;
    if (name.startsWith(QLatin1Char('/')) || name.contains(QLatin1Char('\\')) || name.contains(QChar(0)))
        return false;
    if (name.size() >= 2 && name.at(1) == QLatin1Char(':'))
        return false; // drive letter
    QString path = name;
    if (path.endsWith(QLatin1Char('/')))
        path.chop(1); // a folder entry
    for (const QString &part : path.split(QLatin1Char('/'))) {
        if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String(".."))
            return false;
    }
    return true;
}

std::optional<std::vector<ZipArchive::Entry>> ZipArchive::read(const QByteArray &archive, const QByteArray &password,
                                                               QString *error, qint64 sizeLimit)
{
    ZipCodec *zip = codec(error);
    if (!zip)
        return std::nullopt;
    return zip->read(archive, password, error, sizeLimit, &ZipArchive::isSafeEntryName);
}

bool ZipArchive::extract(const QByteArray &archive, const QByteArray &password, const QString &folder,
                         const QStringList &only, QString *error)
{
    auto entries = read(archive, password, error);
    if (!entries)
        return false;
    if (folder.isEmpty()) {
        setError(error, QStringLiteral("no target folder"));
        return false;
    }
    const QString root = QDir::cleanPath(QDir(folder).absolutePath());

    std::vector<std::pair<QString, const QByteArray *>> plan;
    for (const Entry &entry : *entries) {
        if (!only.isEmpty() && !only.contains(entry.name))
            continue;
        const QString target = QDir::cleanPath(root + QLatin1Char('/') + entry.name);
        if (!target.startsWith(root + QLatin1Char('/'))) {
            setError(error, QStringLiteral("archive entry refused: ") + entry.name);
            return false;
        }
        // No folder on the way may be a link that leads elsewhere.
        for (QString dir = QFileInfo(target).path(); dir.size() > root.size(); dir = QFileInfo(dir).path()) {
            if (QFileInfo(dir).isSymLink()) {
                setError(error, QStringLiteral("archive entry would pass a link: ") + entry.name);
                return false;
            }
        }
        plan.emplace_back(target, &entry.data);
    }
    if (plan.empty()) {
        setError(error, only.isEmpty() ? QStringLiteral("archive holds no files")
                                       : QStringLiteral("archive holds none of ") + only.join(QStringLiteral(", ")));
        return false;
    }
    for (const auto &[target, data] : plan) {
        QString why;
        if (!AtomicFile::write(target, *data, 0600, &why, 0700)) {
            setError(error, why);
            return false;
        }
    }
    return true;
}

std::optional<QByteArray> ZipArchive::pack(const std::vector<Entry> &entries, const QByteArray &password)
{
    ZipCodec *zip = codec(nullptr);
    if (!zip)
        return std::nullopt;
    return zip->pack(entries, password);
}
