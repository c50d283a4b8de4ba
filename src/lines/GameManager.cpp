#include "GameManager.h"

#include <QDir>
#include <QFileInfo>

#include "base/MainThreadObject.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFutureWatcher>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QThread>
#include <QUrl>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cstdio>

#include "AtomicFile.h"
#include "CryptStore.h"
#include "DeploymentSettings.h"
#include "LogManager.h"
#include "Store.h"
#include "ZipArchive.h"
#include "base/AsciiText.h"
#include "base/HexDigit.h"

namespace {

const QString kNetworkError = QStringLiteral("网络错误,请重试");

void printPlain(const char *text)
{
    std::fputs(text, stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

bool isMd5Hex(const QString &text)
{
    return text.size() == 32 && allCharacters(text, [](char16_t c) { return hexDigitValue(c) >= 0; });
}

// Takes one list file out of an archive: it must be a JSON array. Written
// atomically, so a refused archive leaves the old file as it was.
bool unpackList(const QByteArray &archive, const QByteArray &password, const QString &entryName,
                const QString &target, QString *why)
{
    const auto entries = ZipArchive::read(archive, password, why);
    if (!entries)
        return false;
    const auto it = std::find_if(entries->begin(), entries->end(),
                                 [&](const ZipArchive::Entry &e) { return e.name == entryName; });
    if (it == entries->end()) {
        *why = QStringLiteral("archive holds no ") + entryName;
        return false;
    }
    const auto parsed = nlohmann::json::parse(it->data.constBegin(), it->data.constEnd(), nullptr, false);
    if (parsed.is_discarded() || !parsed.is_array()) {
        *why = entryName + QStringLiteral(" in the archive is not a JSON list");
        return false;
    }
    return AtomicFile::write(target, it->data, 0600, why, 0700);
}

template <typename M>
std::vector<M> readList(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return mapArray<M>(QString::fromUtf8(file.readAll())).value_or(std::vector<M>());
}

} // namespace

GameManager &GameManager::shared()
{
    static GameManager *instance = onMainThread(new GameManager());
    return *instance;
}

QByteArray GameManager::archivePassword()
{
    // The deployment's setting; the service's archives have always used this value.
    return DeploymentSettings::shared().string(SettingKey::ZipPassword, QStringLiteral("Qp3vTx8mWd2sHn7Kc")).toUtf8();
}

GameManager::GameManager() : GameManager(Config{}) {}

GameManager::GameManager(Config config, QObject *parent) : QObject(parent), m_config(std::move(config))
{
    m_store = m_config.store ? m_config.store : &Store::shared().cryptStore();
    m_cachesFolder = m_config.cachesFolder.isEmpty() ? FileHelper::cachesPath(QString()) : m_config.cachesFolder;
    // Without a Caches folder nothing is read or written.
    if (!m_cachesFolder.isEmpty()) {
        m_gameJsonPath = m_cachesFolder + QStringLiteral("/games.json");
        m_gameZoneJsonPath = m_cachesFolder + QStringLiteral("/game_zones.json");
    }
    m_lastListModel = m_store->object<GameListModel>(m_gameListKey, GameListModel());
    m_recorded = m_lastListModel;

    unpackResourceLists();
    loadGames();
    loadZones();
}

GameManager::~GameManager() = default;

qint64 GameManager::now() const
{
    return m_config.clock ? m_config.clock() : QDateTime::currentSecsSinceEpoch();
}

void GameManager::unpackResourceLists()
{
    if (m_cachesFolder.isEmpty())
        return;
    const auto unpackResource = [this](const QString &archiveName, const QString &entryName, const QString &target) {
        QFile resource(m_config.resourceFolder + QLatin1Char('/') + archiveName);
        if (!resource.open(QIODevice::ReadOnly))
            return;
        QString why;
        if (!unpackList(resource.readAll(), archivePassword(), entryName, target, &why))
            logInfo({QStringLiteral("shipped game list not unpacked:"), archiveName, why});
    };
    if (!QFile::exists(m_gameJsonPath)) {
        unpackResource(QStringLiteral("gameList.zip"), QStringLiteral("games.json"), m_gameJsonPath);
        loadGames();
    }
    if (!QFile::exists(m_gameZoneJsonPath)) {
        unpackResource(QStringLiteral("gameZoneList.zip"), QStringLiteral("game_zones.json"), m_gameZoneJsonPath);
        loadZones();
    }
}

void GameManager::loadGames()
{
    m_gameModel = readList<GameModel>(m_gameJsonPath);
}

void GameManager::loadZones()
{
    std::vector<GameZoneModel> zones = readList<GameZoneModel>(m_gameZoneJsonPath);
    for (GameZoneModel &zone : zones) {
        const auto game = std::find_if(m_gameModel.begin(), m_gameModel.end(),
                                       [&](const GameModel &g) { return g.game_id == zone.game_id; });
        zone.gameRef = game != m_gameModel.end() ? *game : GameModel();
    }
    std::stable_sort(zones.begin(), zones.end(),
                     [](const GameZoneModel &a, const GameZoneModel &b) { return a.game_sort > b.game_sort; });
    m_model = std::move(zones);
}

void GameManager::handleGameFiles(const NetworkResult<GameListModel> &result, const std::function<void()> &success,
                                  const std::function<void(const QString &)> &failure)
{
    if (result.isArray())
        return;
    if (result.isFailure()) {
        if (failure)
            failure(result.failureMessage(kNetworkError));
        return;
    }
    m_listModel = result.object;
    if (success)
        success();
    if (m_updating) {
        m_pendingUpdate = true; // runs with the newest reply once the current update ends
        return;
    }
    m_updating = true;
    downloadGames();
}

void GameManager::downloadGames()
{
    m_updating = true;
    if (QFile::exists(m_gameJsonPath) && m_listModel.game_zip_md5 == m_lastListModel.game_zip_md5) {
        printPlain("need not to down game");
        loadGames();
        m_gamesCurrent = true;
        downloadZones();
        return;
    }
    fetchArchive(m_listModel.game_zip, m_listModel.game_zip_md5, QStringLiteral("gameList"),
                 QStringLiteral("games.json"), m_gameJsonPath, [this](bool ok) {
                     m_gamesCurrent = ok;
                     loadGames();
                     downloadZones();
                 });
}

void GameManager::downloadZones()
{
    m_updating = true;
    if (QFile::exists(m_gameZoneJsonPath) && m_listModel.game_zone_zip_md5 == m_lastListModel.game_zone_zip_md5) {
        printPlain("need not to down zone");
        loadZones();
        m_zonesCurrent = true;
        finishUpdate();
        return;
    }
    fetchArchive(m_listModel.game_zone_zip, m_listModel.game_zone_zip_md5, QStringLiteral("gameZoneList"),
                 QStringLiteral("game_zones.json"), m_gameZoneJsonPath, [this](bool ok) {
                     m_zonesCurrent = ok;
                     loadZones();
                     finishUpdate();
                 });
}

void GameManager::finishUpdate()
{
    // Record only what is on disk now: an archive that failed keeps the value
    // recorded before, so the next start downloads it again.
    GameListModel record = m_listModel;
    if (!m_gamesCurrent) {
        record.game_zip = m_recorded.game_zip;
        record.game_zip_md5 = m_recorded.game_zip_md5;
    }
    if (!m_zonesCurrent) {
        record.game_zone_zip = m_recorded.game_zone_zip;
        record.game_zone_zip_md5 = m_recorded.game_zone_zip_md5;
    }
    if (m_store->setObject(record, m_gameListKey))
        m_recorded = record;
    const bool games = m_gamesCurrent;
    const bool zones = m_zonesCurrent;
    m_updating = false;
    m_gamesCurrent = m_zonesCurrent = false;
    emit updateFinished(games, zones);
    if (m_pendingUpdate) {
        m_pendingUpdate = false;
        downloadGames();
    }
}

void GameManager::removeOlderArchives(const QString &filePrefix, const QString &kept)
{
    // One archive per list stays (the newest): a download at every start
    // must not leave a pile of them behind.
    const QDir folder(m_cachesFolder);
    const QLatin1String suffix(".zip");
    for (const QString &name : folder.entryList(QDir::Files)) {
        if (!name.startsWith(filePrefix) || !name.endsWith(suffix))
            continue;
        const QStringView stamp = QStringView(name).mid(filePrefix.size(), name.size() - filePrefix.size() - suffix.size());
        const QString path = folder.filePath(name);
        if (stamp.isEmpty() || !allCharacters(stamp, isAsciiDigit) || QFileInfo(path) == QFileInfo(kept))
            continue;
        if (!QFile::remove(path))
            logInfo({QStringLiteral("old game archive not removed:"), name});
    }
}

void GameManager::fetchArchive(const QString &url, const QString &md5, const QString &filePrefix,
                               const QString &entryName, const QString &target, std::function<void(bool)> done)
{
    const auto fail = [this, done](const QString &why) {
        logInfo({QStringLiteral("game archive not updated:"), why});
        QMetaObject::invokeMethod(this, [done] { done(false); }, Qt::QueuedConnection);
    };
    if (m_cachesFolder.isEmpty()) {
        fail(QStringLiteral("no Caches folder"));
        return;
    }
    const QUrl address(url, QUrl::StrictMode);
    const QString scheme = address.scheme().toLower();
    if (!address.isValid() || address.host().isEmpty()
        || (scheme != QLatin1String("https") && scheme != QLatin1String("http"))) {
        fail(QStringLiteral("not a usable address: ") + url);
        return;
    }
    if (!isMd5Hex(md5)) {
        fail(QStringLiteral("the announced MD5 is not 32 hexadecimal digits: ") + md5);
        return;
    }
    if (!m_network)
        m_network = new QNetworkAccessManager(this);
    QNetworkRequest request(address);
    request.setTransferTimeout(kDownloadTimeoutMs);
    QNetworkReply *reply = m_network->get(request);
    connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64) {
        if (received > kMaxArchiveBytes)
            reply->abort();
    });
    connect(reply, &QNetworkReply::finished, this, [=, this] {
        reply->deleteLater();
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (reply->error() != QNetworkReply::NoError || status < 200 || status > 299) {
            fail(QStringLiteral("download of %1 failed (%2, HTTP %3)").arg(url, reply->errorString()).arg(status));
            return;
        }
        const QByteArray bytes = reply->readAll();
        const QString digest = QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
        if (digest.compare(md5, Qt::CaseInsensitive) != 0) {
            fail(QStringLiteral("download of %1 does not match its MD5 (%2, announced %3)").arg(url, digest, md5));
            return;
        }
        const QString archivePath = m_cachesFolder + QLatin1Char('/') + filePrefix + QString::number(now()) + QStringLiteral(".zip");
        QString why;
        if (!AtomicFile::write(archivePath, bytes, 0600, &why, 0700))
            logInfo({QStringLiteral("game archive not kept:"), why});
        else
            removeOlderArchives(filePrefix, archivePath);

        const QByteArray password = archivePassword();
        auto *watcher = new QFutureWatcher<QString>(this);
        connect(watcher, &QFutureWatcher<QString>::finished, this, [this, watcher, done, url] {
            watcher->deleteLater();
            const QString error = watcher->result();
            if (!error.isEmpty())
                logInfo({QStringLiteral("game archive not unpacked:"), url, error});
            done(error.isEmpty());
        });
        watcher->setFuture(QtConcurrent::run([bytes, password, entryName, target]() -> QString {
            QString why;
            if (unpackList(bytes, password, entryName, target, &why))
                return QString();
            return why.isEmpty() ? QStringLiteral("unpack failed") : why;
        }));
    });
}
