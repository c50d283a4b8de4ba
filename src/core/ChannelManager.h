#pragma once

#include <QString>

#include <sys/types.h>
#include <utility>

class CryptStore;

// Settles, once per installation, the distribution channel and agent id that
// the client reports: from a marker entry in the marker folder (deployment
// setting "channel_marker_dir"; a name holding "qvmkr" that splits at "-" into
// two non-empty pieces, the second being the channel), else the defaults.
// The values are written to the store the first time only; readers take them
// from the store under channelKey and AgentKey (or channel() / agentId()).
// The marker folder counts only when it and the folders above it are owned by
// root and writable by nobody else; a channel must match [A-Za-z0-9_.-]{1,64}.
class ChannelManager
{
public:
    static ChannelManager &shared();
    // Over a given folder and store; the folder must belong to trustedOwner
    // (tests pass their own user id).
    ChannelManager(const QString &markerFolder, CryptStore &store, uid_t trustedOwner = 0);

    const QString myChannelid = QStringLiteral("mac_official");
    const QString myAgentid = QStringLiteral("mac_official");
    const QString channelKey = QStringLiteral("ChannelManager_channelKey");
    const QString AgentKey = QStringLiteral("ChannelManager_AgentKey");
    const QString myBase;

    // (channel, "1") of the first qualifying entry; both empty without one.
    std::pair<QString, QString> readMarker() const;

    // The stored values ("" when nothing is stored).
    QString channel() const;
    QString agentId() const;

    static bool isTrustedFolder(const QString &path, uid_t owner);
    static bool isValidChannel(const QString &channel);

private:
    CryptStore &m_store;
    const uid_t m_trustedOwner;
};
