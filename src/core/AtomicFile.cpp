#include "AtomicFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool fail(QString *error, const QString &what)
{
    if (error)
        *error = what + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno));
    return false;
}

} // namespace

bool AtomicFile::write(const QString &path, const QByteArray &bytes, mode_t mode, QString *error, mode_t folderMode)
{
    const QFileInfo info(path);
    const QString folder = info.absolutePath();
    if (!QFileInfo::exists(folder)) {
        if (!QDir().mkpath(folder)) {
            errno = EACCES;
            return fail(error, QStringLiteral("cannot create folder %1").arg(folder));
        }
        ::chmod(QFile::encodeName(folder).constData(), folderMode);
    }

    QByteArray tmp = QFile::encodeName(info.absoluteFilePath()) + ".XXXXXX";
    const int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
    if (fd < 0)
        return fail(error, QStringLiteral("cannot create a temporary file beside %1").arg(path));
    auto abandon = [&](const QString &what) {
        const int saved = errno;
        ::close(fd);
        ::unlink(tmp.constData());
        errno = saved;
        return fail(error, what);
    };
    if (::fchmod(fd, mode) != 0)
        return abandon(QStringLiteral("cannot set the mode of %1").arg(QString::fromLocal8Bit(tmp)));
    const char *p = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, size_t(left));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return abandon(QStringLiteral("cannot write %1").arg(QString::fromLocal8Bit(tmp)));
        }
        p += n;
        left -= n;
    }
    if (::fsync(fd) != 0)
        return abandon(QStringLiteral("cannot flush %1").arg(QString::fromLocal8Bit(tmp)));
    if (::close(fd) != 0) {
        const int saved = errno;
        ::unlink(tmp.constData());
        errno = saved;
        return fail(error, QStringLiteral("cannot close %1").arg(QString::fromLocal8Bit(tmp)));
    }
    if (::rename(tmp.constData(), QFile::encodeName(info.absoluteFilePath()).constData()) != 0) {
        const int saved = errno;
        ::unlink(tmp.constData());
        errno = saved;
        return fail(error, QStringLiteral("cannot replace %1").arg(path));
    }
    // Make the rename itself durable.
    const int dirFd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    return true;
}
