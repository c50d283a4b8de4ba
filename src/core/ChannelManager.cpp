#include "ChannelManager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <sys/stat.h>

#include "DeploymentSettings.h"
#include "Store.h"

namespace {

constexpr char kMarkerWord[] = "qvmkr";

} // namespace

ChannelManager &ChannelManager::shared()
{
    static ChannelManager instance([] {
        auto &settings = DeploymentSettings::shared();
        settings.ensureLoaded();
        return settings.string(SettingKey::ChannelMarkerDir);
    }(), Store::shared().cryptStore());
    return instance;
}

ChannelManager::ChannelManager(const QString &markerFolder, CryptStore &store, uid_t trustedOwner)
    : myBase(markerFolder), m_store(store), m_trustedOwner(trustedOwner)
{
    const auto [markerChannel, markerAgent] = readMarker();
    const bool found = !markerChannel.isEmpty() && !markerAgent.isEmpty();
    const QString channel = found ? markerChannel : myChannelid;
    const QString agent = found ? markerAgent : myAgentid;
    if (m_store.string(channelKey).isEmpty())
        m_store.setString(channel, channelKey);
    if (m_store.string(AgentKey).isEmpty())
        m_store.setString(agent, AgentKey);
}

bool ChannelManager::isValidChannel(const QString &channel)
{
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9_.-]{1,64}$"));
    return pattern.match(channel).hasMatch();
}

bool ChannelManager::isTrustedFolder(const QString &path, uid_t owner)
{
    if (path.isEmpty() || !QDir::isAbsolutePath(path))
        return false;
    struct stat st {};
    const QByteArray encoded = QFile::encodeName(QDir::cleanPath(path));
    if (::lstat(encoded.constData(), &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    if (st.st_uid != owner || (st.st_mode & (S_IWGRP | S_IWOTH)))
        return false;
    // Nobody else may be able to swap the folder for another one.
    QString above = QFileInfo(QDir::cleanPath(path)).path();
    for (;;) {
        if (::lstat(QFile::encodeName(above).constData(), &st) != 0 || !S_ISDIR(st.st_mode))
            return false;
        if ((st.st_uid != 0 && st.st_uid != owner) || ((st.st_mode & (S_IWGRP | S_IWOTH)) && !(st.st_mode & S_ISVTX)))
            return false;
        if (above == QLatin1String("/"))
            return true;
        above = QFileInfo(above).path();
    }
}

std::pair<QString, QString> ChannelManager::readMarker() const
{
    if (!isTrustedFolder(myBase, m_trustedOwner))
        return {};
    const QStringList names =
        QDir(myBase).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Unsorted);
    for (const QString &name : names) {
        if (!name.contains(QLatin1String(kMarkerWord)))
            continue;
        const QStringList pieces = name.split(QLatin1Char('-'), Qt::SkipEmptyParts);
        if (pieces.size() == 2 && isValidChannel(pieces[1]))
            return {pieces[1], QStringLiteral("1")};
    }
    return {};
}

QString ChannelManager::channel() const
{
    return m_store.string(channelKey);
}

QString ChannelManager::agentId() const
{
    return m_store.string(AgentKey);
}
