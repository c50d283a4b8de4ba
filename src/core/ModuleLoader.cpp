#include "ModuleLoader.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QJsonObject>
#include <QMutex>
#include <QPluginLoader>
#include <QThread>

#include "LogManager.h"

namespace ModuleLoader {

namespace {

struct Loaded
{
    QObject *root = nullptr;
    QString error;
};

QMutex &mutex()
{
    static QMutex lock;
    return lock;
}

// By module name and interface: "name|iid".
QHash<QString, Loaded> &modules()
{
    static QHash<QString, Loaded> loaded;
    return loaded;
}

Loaded load(const QString &name, const char *iid)
{
    Loaded result;
    QStringList reasons;
    for (const QString &path : candidates(QCoreApplication::applicationDirPath(), name)) {
        if (!QFileInfo::exists(path))
            continue;
        QPluginLoader plugin(path);
        if (plugin.metaData().value(QStringLiteral("IID")).toString() != QLatin1String(iid)) {
            reasons << QStringLiteral("%1: not the %2 module").arg(path, name);
            continue;
        }
        logInfo({QStringLiteral("loading module"), path});
        result.root = plugin.instance();
        if (result.root) {
            const QCoreApplication *app = QCoreApplication::instance();
            const bool onMainThread = !app || QThread::currentThread() == app->thread();
            if (!onMainThread)
                result.root->moveToThread(app->thread());
            logInfo({QStringLiteral("module loaded from"), path,
                     onMainThread ? QStringLiteral("on the main thread") : QStringLiteral("on a background thread")});
            return result;
        }
        reasons << plugin.errorString();
    }
    result.error = reasons.isEmpty() ? QStringLiteral("the %1 module was not found").arg(name)
                                     : reasons.join(QStringLiteral("; "));
    logInfo({QStringLiteral("module not loaded:"), result.error});
    return result;
}

} // namespace

QStringList candidates(const QString &programDir, const QString &name)
{
    const QString file = QStringLiteral("/lib%1.so").arg(name);
    QStringList out;
    out << QDir::cleanPath(programDir + QLatin1Char('/') + QStringLiteral(VELTO_MODULE_DIR_INSTALLED) + file);
    // The build's own folder only for a program of this build: an installed
    // client never loads code from where it was once built.
    const QString buildRoot = QDir::cleanPath(QStringLiteral(VELTO_BUILD_ROOT));
    const QString canonicalRoot = QFileInfo(buildRoot).canonicalFilePath();
    const QString dir = QDir::cleanPath(programDir) + QLatin1Char('/');
    if (dir.startsWith(buildRoot + QLatin1Char('/')) ||
        (!canonicalRoot.isEmpty() && dir.startsWith(canonicalRoot + QLatin1Char('/'))))
        out << QDir::cleanPath(QStringLiteral(VELTO_MODULE_DIR_BUILT) + file);
    out.removeDuplicates();
    return out;
}

QObject *instance(const QString &name, const char *iid, QString *error)
{
    QMutexLocker lock(&mutex());
    const QString key = name + QLatin1Char('|') + QLatin1String(iid);
    auto it = modules().find(key);
    if (it == modules().end())
        it = modules().insert(key, load(name, iid));
    if (error)
        *error = it->error;
    return it->root;
}

bool isLoaded(const QString &name)
{
    QMutexLocker lock(&mutex());
    const QString prefix = name + QLatin1Char('|');
    for (auto it = modules().cbegin(); it != modules().cend(); ++it)
        if (it.key().startsWith(prefix) && it->root)
            return true;
    return false;
}

} // namespace ModuleLoader
