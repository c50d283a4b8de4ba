#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <functional>
#include <vector>

#include "GameListModel.h"
#include "GameModel.h"
#include "GameZoneModel.h"
#include "NetworkResult.h"

class CryptStore;
class QNetworkAccessManager;

// The catalogue of games and zones. The service announces two password-
// protected archives (games.json, game_zones.json) with their MD5s; the
// manager downloads an archive when its MD5 differs from the one last
// unpacked (or its file is missing), checks the download against the
// announced MD5, unpacks it into the Caches folder, loads the lists, ties
// every zone to its game and sorts the zones by game_sort, largest first.
// Until anything has been unpacked, the archives shipped with the application
// are used. An archive that fails to download, to match or to unpack replaces
// nothing and is not recorded as done, so the next start tries again.
//
// Lives on the main thread; downloads run on the HTTP client, unpacking on a
// worker thread, and the lists are replaced on the main thread.
class GameManager : public QObject
{
    Q_OBJECT
public:
    struct Config
    {
        QString cachesFolder;                         // empty: the user's Caches folder
        QString resourceFolder = QStringLiteral(":/lines"); // holds gameList.zip and gameZoneList.zip
        CryptStore *store = nullptr;                  // null: the shared store
        std::function<qint64()> clock;                // seconds since 1970; empty: the system clock
    };

    static constexpr qint64 kMaxArchiveBytes = 32 * 1024 * 1024;
    static constexpr int kDownloadTimeoutMs = 60000;

    // Created on first use, on any thread; it then lives on the main thread.
    static GameManager &shared();
    GameManager();
    explicit GameManager(Config config, QObject *parent = nullptr);
    ~GameManager() override;

    // The archive password of this deployment.
    static QByteArray archivePassword();

    const GameListModel &listModel() const { return m_listModel; }
    const std::vector<GameZoneModel> &model() const { return m_model; }
    const std::vector<GameModel> &gameModel() const { return m_gameModel; }
    QString gameListKey() const { return m_gameListKey; }
    const GameListModel &lastListModel() const { return m_lastListModel; }
    QString gameJsonPath() const { return m_gameJsonPath; }
    QString gameZoneJsonPath() const { return m_gameZoneJsonPath; }
    bool isUpdating() const { return m_updating; }

    // The game step, then the zone step.
    virtual void downloadGames();
    // Reads games.json into gameModel (an unreadable file gives no games).
    virtual void loadGames();
    // Unpacks the shipped archives for the lists that have no file yet.
    virtual void unpackResourceLists();
    // The zone step; at its end the archives that are now current are recorded.
    virtual void downloadZones();
    // Reads game_zones.json into model, links each zone to its game, sorts.
    virtual void loadZones();

    // The game-files reply: a model starts the update and runs success first;
    // a list is ignored; a failure runs failure with the service's message or
    // "网络错误,请重试".
    void handleGameFiles(const NetworkResult<GameListModel> &result, const std::function<void()> &success,
                         const std::function<void(const QString &)> &failure);

signals:
    // The end of a zone step: which archives are current now.
    void updateFinished(bool gamesCurrent, bool zonesCurrent);

private:
    void removeOlderArchives(const QString &filePrefix, const QString &kept);
    void fetchArchive(const QString &url, const QString &md5, const QString &filePrefix, const QString &entryName,
                      const QString &target, std::function<void(bool)> done);
    void finishUpdate();
    qint64 now() const;

    Config m_config;
    CryptStore *m_store = nullptr;
    QNetworkAccessManager *m_network = nullptr;

    GameListModel m_listModel;
    std::vector<GameZoneModel> m_model;
    std::vector<GameModel> m_gameModel;
    QString m_gameListKey = QStringLiteral("gameList_Key");
    GameListModel m_lastListModel;
    QString m_cachesFolder;
    QString m_gameJsonPath;
    QString m_gameZoneJsonPath;

    bool m_updating = false;
    bool m_pendingUpdate = false;
    bool m_gamesCurrent = false;
    bool m_zonesCurrent = false;
    GameListModel m_recorded; // what the store holds
};
