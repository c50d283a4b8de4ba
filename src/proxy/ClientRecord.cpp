#include "ClientRecord.h"

#include <QDateTime>
#include <QFile>
#include <QJsonDocument>
#include <QJsonParseError>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <variant>

#include "AtomicFile.h"
#include "ProxyLog.h"
#include "ProxyTexts.h"
#include "UserNotice.h"

namespace {

using ClientRecord::Fault;

// Why an entry that could not be opened was refused, from what lstat says of it.
Fault faultOfUnopened(const QByteArray &native, int error)
{
    if (error == ELOOP || error == EMLINK)
        return Fault::link; // O_NOFOLLOW on a link
    struct stat info;
    if (::lstat(native.constData(), &info) != 0)
        return Fault::unreadable;
    if (S_ISLNK(info.st_mode))
        return Fault::link;
    if (info.st_uid != ::geteuid())
        return Fault::otherOwner;
    if (!S_ISREG(info.st_mode))
        return Fault::notRegularFile; // a socket answers ENXIO
    return Fault::unreadable;
}

// The whole file behind fd, or the fault that refuses it. The descriptor is
// examined, not the path, so what is read is what was checked.
std::variant<QByteArray, Fault> readChecked(int fd)
{
    struct stat info;
    if (::fstat(fd, &info) != 0)
        return Fault::unreadable;
    if (!S_ISREG(info.st_mode))
        return Fault::notRegularFile;
    if (info.st_uid != ::geteuid())
        return Fault::otherOwner;
    if (info.st_size > ClientRecord::kMaxBytes)
        return Fault::tooLarge;
    // One byte more than the bound tells a file that grew meanwhile.
    QByteArray bytes(ClientRecord::kMaxBytes + 1, Qt::Uninitialized);
    qsizetype got = 0;
    while (got < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + got, size_t(bytes.size() - got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return Fault::unreadable;
        if (n == 0)
            break;
        got += n;
    }
    if (got > ClientRecord::kMaxBytes)
        return Fault::tooLarge;
    bytes.truncate(got);
    return bytes;
}

} // namespace

ClientRecord::Reading ClientRecord::read(const QString &path)
{
    Reading reading;
    const QByteArray native = QFile::encodeName(path);
    // O_NONBLOCK: a FIFO opens at once (and is then refused) instead of
    // waiting for a writer; O_NOFOLLOW: a link is refused, not followed.
    const int fd = ::open(native.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        if (errno != ENOENT && errno != ENOTDIR)
            reading.fault = faultOfUnopened(native, errno);
        return reading;
    }
    const auto bytes = readChecked(fd);
    ::close(fd);
    if (const Fault *fault = std::get_if<Fault>(&bytes)) {
        reading.fault = *fault;
        return reading;
    }
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(std::get<QByteArray>(bytes), &error);
    const auto client = ProcessIdentity::fromJson(document.object().value(QStringLiteral("client")).toObject());
    // Only a client of this user writes a record in this user's folder.
    if (error.error != QJsonParseError::NoError || !document.isObject() || !client || client->uid != ::geteuid()) {
        reading.fault = Fault::damaged;
        return reading;
    }
    reading.contents = Contents{document.object(), *client};
    return reading;
}

bool ClientRecord::write(const QString &path, QJsonObject object, QString *error)
{
    object.insert(QStringLiteral("client"), ProcessIdentity::self().toJson());
    const QByteArray bytes = QJsonDocument(object).toJson(QJsonDocument::Compact);
    if (bytes.size() > kMaxBytes) {
        if (error)
            *error = QStringLiteral("the record would be larger than %1 bytes: %2").arg(kMaxBytes).arg(path);
        return false;
    }
    return AtomicFile::write(path, bytes, 0600, error);
}

QString ClientRecord::setAside(const QString &path, Fault fault)
{
    // rename() moves the entry itself: a link, not what it names.
    QString target = path + QStringLiteral(".unreadable");
    bool moved = ::rename(QFile::encodeName(path).constData(), QFile::encodeName(target).constData()) == 0;
    if (!moved) {
        // Something there that cannot be replaced (a folder): a name of its own.
        target += QLatin1Char('-') + QString::number(QDateTime::currentMSecsSinceEpoch());
        moved = ::rename(QFile::encodeName(path).constData(), QFile::encodeName(target).constData()) == 0;
    }
    const QString why = describe(fault);
    if (moved) {
        qCWarning(lcProxy).noquote() << "not taken as a record:" << path << "(" << why << "); moved to" << target;
        UserNotice::deliver(ProxyTexts::text("A proxy client record was not used."), path,
                            why + QLatin1Char('\n') + ProxyTexts::text("It was moved aside to ") + target);
        return target;
    }
    const QString error = QString::fromLocal8Bit(std::strerror(errno));
    qCWarning(lcProxy).noquote() << "not taken as a record:" << path << "(" << why << "); could not be moved:" << error;
    UserNotice::deliver(ProxyTexts::text("A proxy client record was not used."), path,
                        why + QLatin1Char('\n') + ProxyTexts::text("It could not be moved aside: ") + error);
    return QString();
}

QString ClientRecord::describe(Fault fault)
{
    switch (fault) {
    case Fault::link:
        return ProxyTexts::text("It is a symbolic link.");
    case Fault::notRegularFile:
        return ProxyTexts::text("It is not a regular file.");
    case Fault::otherOwner:
        return ProxyTexts::text("It belongs to another user.");
    case Fault::tooLarge:
        return ProxyTexts::text("It is larger than 64 KiB.");
    case Fault::unreadable:
        return ProxyTexts::text("It could not be read.");
    case Fault::damaged:
        break;
    }
    return ProxyTexts::text("It is damaged or incomplete.");
}
