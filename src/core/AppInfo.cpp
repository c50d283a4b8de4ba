#include "AppInfo.h"

#include <QFile>
#include <QMutex>
#include <QStringDecoder>
#include <QSysInfo>
#include <QVersionNumber>

#include <pwd.h>
#include <unistd.h>

#include "ReachabilityManager.h"
#include "base/AsciiText.h"

namespace {

constexpr char kModelPath[] = "/sys/class/dmi/id/product_name";

QMutex g_infoMutex;
QVariantMap g_info;
QString g_modelPath = QString::fromLatin1(kModelPath);

QString infoText(const char *key)
{
    QMutexLocker lock(&g_infoMutex);
    const QVariant v = g_info.value(QLatin1String(key));
    if (v.typeId() == QMetaType::QString)
        return v.toString();
    // Without an info dictionary of its own the program reports the build's version.
    if (qstrcmp(key, "CFBundleShortVersionString") == 0)
        return QStringLiteral(VELTO_VERSION);
    if (qstrcmp(key, "CFBundleVersion") == 0)
        return QStringLiteral(VELTO_BUILD_NUMBER);
    return QString();
}

// A field of the agent text: no separator and no NUL inside.
QString field(QString text)
{
    text.remove(QLatin1Char(';'));
    text.remove(QChar(u'\0'));
    return text;
}

} // namespace

void AppInfo::setInfoDictionary(const QVariantMap &info)
{
    QMutexLocker lock(&g_infoMutex);
    g_info = info;
}

QString AppInfo::shortVersion()
{
    return infoText("CFBundleShortVersionString");
}

QString AppInfo::buildVersion()
{
    return infoText("CFBundleVersion");
}

QString AppInfo::machineModel()
{
    QString path;
    {
        QMutexLocker lock(&g_infoMutex);
        path = g_modelPath;
    }
    return machineModel(path);
}

void AppInfo::setMachineModelPath(const QString &path)
{
    QMutexLocker lock(&g_infoMutex);
    g_modelPath = path;
}

QString AppInfo::machineModel(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    QByteArray bytes = file.read(4096);
    if (bytes.endsWith('\n'))
        bytes.chop(1);
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder(bytes);
    return decoder.hasError() ? QString() : text;
}

QString AppInfo::systemVersion()
{
    // The leading "major[.minor[.patch]]" numbers of the kernel's version;
    // a number that is missing reads 0.
    const QString kernel = QSysInfo::kernelVersion();
    const QVersionNumber version =
        !kernel.isEmpty() && isAsciiDigit(kernel.front().unicode()) ? QVersionNumber::fromString(kernel) : QVersionNumber();
    if (version.isNull())
        return QStringLiteral("0.0.0");
    return QStringLiteral("%1.%2.%3").arg(version.majorVersion()).arg(version.minorVersion()).arg(version.microVersion());
}

QString AppInfo::userFullName()
{
    const long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    QByteArray buf(size > 0 ? int(size) : 16384, Qt::Uninitialized);
    struct passwd pw {};
    struct passwd *found = nullptr;
    if (::getpwuid_r(::getuid(), &pw, buf.data(), size_t(buf.size()), &found) != 0 || !found || !found->pw_gecos)
        return QString();
    return QString::fromUtf8(found->pw_gecos).section(QLatin1Char(','), 0, 0);
}

QString AppInfo::connectionDescription()
{
    const auto monitor = ReachabilityManager::shared().reachability();
    return monitor ? monitor->description() : QString();
}

UAModel AppInfo::uaModel()
{
    UAModel m;
    m.model = machineModel().remove(QChar(u'\0'));
    m.versionCode = buildVersion();
    m.systemName = QStringLiteral("MacOS");
    m.systemVersion = systemVersion();
    m.networkType = connectionDescription();
    return m;
}

QString AppInfo::agentText(const QString &systemVersion, const QString &buildVersion, const QString &connection,
                           const QString &machineModel, const QString &userFullName)
{
    const QString os = field(systemVersion);
    return QStringLiteral("MacOS;") + os + QLatin1Char(';') + os + QLatin1Char(';') + field(buildVersion) + QLatin1Char(';')
           + field(connection) + QLatin1Char(';') + field(machineModel) + QStringLiteral(";Apple;") + field(userFullName)
           + QStringLiteral(";0");
}

QString AppInfo::agentHeader()
{
    const QString text = agentText(systemVersion(), buildVersion(), connectionDescription(), machineModel(), userFullName());
    return QString::fromLatin1(text.toUtf8().toBase64());
}
