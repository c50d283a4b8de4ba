/*
 * Keeps the list of server profiles, whose passwords live in the keyring while the rest lives in
 * the settings. load() joins the two halves at construction; save() writes the settings first and
 * then queues the keyring writes, whose answers come back through keyringAnswered(). m_inKeyring
 * holds what the keyring was last given or gave, m_pending the uuids with an unconfirmed write and
 * m_missingPasswords why a password is absent. finishSession() gives open writes a last chance and
 * records those that are left. Import and export carry the same list to and from JSON files.
 */
#include "ServerProfileManager.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>
#include <QUrl>

#include <memory>

#include "AgentFiles.h"
#include "AtomicFile.h"
#include "KeyringQuitDialog.h"
#include "ProxyLog.h"
#include "ProxyNotifications.h"
#include "ProxySettings.h"
#include "ProxyTexts.h"
#include "UserNotice.h"
#include "base/NotificationCenter.h"

namespace {

// The holder stays empty until shared() fills it, so finishSession() can tell that there is
// nothing to finish without creating a manager.
std::unique_ptr<ServerProfileManager> &instance()
{
    static std::unique_ptr<ServerProfileManager> manager;
    return manager;
}

ServerProfileManager::KeyringWaits &waits()
{
    static ServerProfileManager::KeyringWaits w;
    return w;
}

// Keyring work still going on after this long is told to the user.
constexpr int kProgressAfterMs = 1500;
// While writes go on, the list of pending profiles reaches the settings file
// at most this often (and at once when the last write is answered).
constexpr int kPendingListEveryMs = 1000;
// A quit that waits for the keyring longer than this shows its dialog.
constexpr int kQuitDialogAfterMs = 400;

// The reason's source text (translated where it is shown).
const char *reasonText(const KeychainBackend::Result &result)
{
    using Cause = KeychainBackend::Result::Cause;
    if (result.status == KeychainBackend::Status::NotFound)
        return "Its password is not in the keyring.";
    switch (result.cause) {
    case Cause::noKeyring:
        return "No keyring is available.";
    case Cause::locked:
        return "The keyring is locked.";
    default:
        return "The keyring could not be used.";
    }
}

// A profile whose last password never reached the keyring.
constexpr const char *kNotSaved = "Its password could not be saved in the keyring.";

// What a read the start gave up on counts as: a keyring that waits for its
// unlock prompt.
KeychainBackend::Result noAnswer()
{
    KeychainBackend::Result r{KeychainBackend::Status::Error, {}, 0, QStringLiteral("the keyring did not answer in time")};
    r.cause = KeychainBackend::Result::Cause::locked;
    return r;
}

} // namespace

// Lives on the stack of waitForKeyringAtQuit(). m_quitWait points to it until that wait is over,
// which is how keyringAnswered() knows that a quit depends on its answers.
struct ServerProfileManager::QuitWaitState
{
    QEventLoop loop;
    QTimer silence; // the keyring has answered nothing for quitMs
    QTimer dialogAfter;
    std::unique_ptr<KeyringQuitDialog> dialog;
    bool refusedLast = false;
    bool ended = false;
    // The event loop may also be ended from outside (the application quits).
    QuitWait outcome = QuitWait::quitAnyway;

    void end(QuitWait how)
    {
        // The first reason to end counts: a silence timeout that fires after the last write was
        // answered cannot replace the outcome.
        if (ended)
            return;
        ended = true;
        outcome = how;
        loop.quit();
    }
};

ServerProfileManager &ServerProfileManager::shared()
{
    if (!instance())
        instance().reset(new ServerProfileManager);
    return *instance();
}

void ServerProfileManager::resetForTesting()
{
    // Ends the session first, so that the pending list is in the settings before the manager that
    // holds it is destroyed.
    finishSession();
    instance().reset();
}

ServerProfileManager::QuitWait ServerProfileManager::finishSession()
{
    if (!instance())
        return QuitWait::none;
    ServerProfileManager &manager = *instance();
    const QuitWait outcome = manager.waitForKeyringAtQuit();
    if (outcome != QuitWait::none && outcome != QuitWait::done)
        qCWarning(lcProxy) << "the keyring did not take" << manager.keyringWritesLeft()
                           << "profile passwords before the end; those ask for it again";
    // Written after the wait, so the list names just the writes still unconfirmed. The next start
    // does not read those items from the keyring but asks for the passwords.
    manager.writePendingList();
    ProxySettings::shared().sync();
    return outcome;
}

ServerProfileManager::QuitWait ServerProfileManager::waitForKeyringAtQuit()
{
    // From here on the quit dialog tells of the work, so the progress notice must not come up as
    // well.
    m_progressTimer->stop();
    if (m_keyring->remaining() == 0)
        return QuitWait::none;
    QuitWaitState wait;
    wait.silence.setSingleShot(true);
    wait.silence.setInterval(waits().quitMs);
    wait.silence.callOnTimeout([&wait] { wait.end(QuitWait::silent); });
    // Without a QApplication there can be no widgets, so no dialog is prepared; the silence timer
    // still bounds the wait.
    if (qobject_cast<QApplication *>(QCoreApplication::instance())) {
        wait.dialogAfter.setSingleShot(true);
        wait.dialogAfter.setInterval(kQuitDialogAfterMs);
        wait.dialogAfter.callOnTimeout([this, &wait] {
            wait.dialog = std::make_unique<KeyringQuitDialog>(m_keyring->remaining());
            QObject::connect(wait.dialog.get(), &KeyringQuitDialog::quitAnyway, wait.dialog.get(),
                             [&wait] { wait.end(QuitWait::quitAnyway); });
            wait.dialog->show();
            wait.dialog->raise();
            wait.dialog->activateWindow();
        });
        wait.dialogAfter.start();
    }
    // Set before the retry, so that answers from here on count for the quit: they restart the
    // silence timer and can end the loop.
    m_quitWait = &wait;
    // What waits for its retry goes now: nobody is left to wait for the back-off.
    m_keyring->retryNow();
    wait.silence.start();
    wait.loop.exec();
    // The state is a local object, so the pointer must be cleared before this method returns; a
    // later answer would otherwise reach a destroyed one.
    m_quitWait = nullptr;
    if (wait.dialog)
        wait.dialog->hide();
    return wait.outcome;
}

ServerProfileManager::KeyringWaits ServerProfileManager::keyringWaits() { return waits(); }

void ServerProfileManager::setKeyringWaitsForTesting(KeyringWaits w) { waits() = w; }

// The retry waits are taken over here, so setKeyringWaitsForTesting() changes them only for a
// manager made afterwards, while quitMs is looked up at each quit. load() runs last because it
// already reads through m_keyring.
ServerProfileManager::ServerProfileManager()
    : m_keyring(std::make_unique<KeyringQueue>(QLatin1String(kKeychainService),
                                               [this](const QList<KeyringQueue::Answer> &a) { keyringAnswered(a); },
                                               KeyringQueue::Retry{waits().retryFirstMs, waits().retryMaxMs})),
      m_progressTimer(std::make_unique<QTimer>()), m_pendingListTimer(std::make_unique<QTimer>())
{
    m_progressTimer->setSingleShot(true);
    m_progressTimer->setInterval(kProgressAfterMs);
    m_progressTimer->callOnTimeout([this] { tellProgress(); });
    m_pendingListTimer->setSingleShot(true);
    m_pendingListTimer->setInterval(kPendingListEveryMs);
    m_pendingListTimer->callOnTimeout([this] {
        writePendingList();
        ProxySettings::shared().sync();
    });
    load();
}

ServerProfileManager::~ServerProfileManager() = default;

QString ServerProfileManager::startPassword(const QString &uuid, bool pending,
                                           const std::optional<KeychainBackend::Result> &answer)
{
    // A pending profile's password never got a confirmed write, so what the keyring holds may be
    // an older one; the user is asked instead.
    if (pending) {
        m_missingPasswords.insert(uuid, QLatin1String(kNotSaved));
        return {};
    }
    const KeychainBackend::Result result = answer.value_or(noAnswer());
    if (result.ok()) {
        const QString password = QString::fromUtf8(result.data);
        // Noting the password as known to the keyring keeps the next save() from writing it
        // straight back.
        m_inKeyring.insert(uuid, password);
        return password;
    }
    m_missingPasswords.insert(uuid, QLatin1String(reasonText(result)));
    return {};
}

// Goes through the stored profiles twice: first to collect the uuids whose passwords are needed,
// so that they are asked for together, then to build the profiles with the answers. A missing
// password does not drop a profile; it is loaded with an empty one and named in a single notice at
// the end.
void ServerProfileManager::load()
{
    ProxySettings &settings = ProxySettings::shared();
    activeProfileId = settings.activeServerProfileId();
    const QStringList pendingList = settings.serverPasswordsPending();
    const QSet<QString> pending(pendingList.cbegin(), pendingList.cend());
    const QVariantList stored = settings.serverProfiles().value_or(QVariantList());
    // The uuid a stored profile's password is kept under in the keyring.
    auto keyringId = [](const QVariantMap &dictionary) {
        const QVariant id = dictionary.value(QStringLiteral("Id"));
        return id.typeId() == QMetaType::QString ? id.toString() : QString();
    };
    // Every password the keyring has to give, with one wait for them all;
    // a pending profile's item is stale and not read.
    QStringList toRead;
    for (const QVariant &element : stored) {
        const QVariantMap dictionary = element.toMap();
        const QString id = keyringId(dictionary);
        // A dictionary that still has its own "Password" is used as it stands. Its uuid does not
        // enter m_inKeyring, so the next save() moves a valid profile's password to the keyring.
        if (!dictionary.contains(QStringLiteral("Password")) && !id.isEmpty() && !pending.contains(id))
            toRead << id;
    }
    toRead.removeDuplicates();
    // The result can hold fewer entries than were asked for. A uuid without an entry reaches
    // startPassword() as no answer and counts as a locked keyring.
    const auto answers = m_keyring->readAll(toRead, waits().startMs, QDeadlineTimer(waits().startLimitMs));
    if (answers.size() < toRead.size())
        qCWarning(lcProxy) << "the keyring did not answer in time;" << toRead.size() - answers.size()
                           << "stored passwords were not read";

    int unread = 0;
    QString unreadWhy;
    for (const auto &answer : answers) {
        // The counter rises only for failed answers, and only the first one gives its message, so
        // many failures still make one log line.
        if (!answer.ok() && ++unread == 1)
            unreadWhy = answer.message.isEmpty() ? QStringLiteral("no item") : answer.message;
    }
    if (unread > 0)
        qCWarning(lcProxy).noquote() << unread << "stored passwords could not be read from the keyring:" << unreadWhy;

    QStringList needPassword;
    QString firstReason;
    for (const QVariant &element : stored) {
        QVariantMap dictionary = element.toMap();
        if (!dictionary.contains(QStringLiteral("Password"))) {
            const QString id = keyringId(dictionary);
            const auto answer = answers.constFind(id);
            // The key is filled in even when the password is empty, because
            // ServerProfile::fromDictionary() refuses a dictionary without a text under
            // "Password".
            dictionary.insert(QStringLiteral("Password"),
                              id.isEmpty() ? QString()
                                           : startPassword(id, pending.contains(id),
                                                           answer == answers.cend() ? std::nullopt
                                                                                    : std::optional(*answer)));
        }
        if (auto profile = ServerProfile::fromDictionary(dictionary)) {
            profiles.append(*profile);
            // Only uuids that belong to a loaded profile are taken over, so leftovers in the
            // stored list vanish the next time it is written.
            if (pending.contains(profile->uuid))
                m_pending.insert(profile->uuid);
            if (m_missingPasswords.contains(profile->uuid)) {
                needPassword << profile->displayTitle();
                if (firstReason.isEmpty())
                    firstReason = m_missingPasswords.value(profile->uuid);
            }
        } else {
            qCWarning(lcProxy) << "a stored server profile could not be read and was skipped";
        }
    }
    if (!profiles.isEmpty()) {
        const bool known = std::any_of(profiles.cbegin(), profiles.cend(),
                                       [&](const ServerProfile &p) { return activeProfileId && p.uuid == *activeProfileId; });
        // The stored choice may name a profile that no longer exists; the first one then takes its
        // place, in memory until save() stores it.
        if (!known)
            activeProfileId = profiles.first().uuid;
    } else {
        UserNotice::deliver(QStringLiteral("还没有服务器设定！"), QStringLiteral("去设置里面填一下吧，填完记得选择呦~"));
    }
    // The notice lists the titles of all profiles concerned but gives one reason, that of the
    // first.
    if (!needPassword.isEmpty())
        UserNotice::deliver(ProxyTexts::text("Some server profiles need their password again."), QString(),
                            ProxyTexts::text(firstReason) + QLatin1Char('\n') + needPassword.join(QLatin1Char('\n')));
}

// Takes a batch of answers in three steps: sort out which writes are confirmed, tell the user and
// the settings what changed, and, when a quit is waiting, decide whether it goes on. A failed
// removal is only logged and does not count as a refused password.
void ServerProfileManager::keyringAnswered(const QList<KeyringQueue::Answer> &answers)
{
    bool pendingChanged = false;
    int refused = 0;
    KeychainBackend::Result refusal;
    for (const KeyringQueue::Answer &answer : answers) {
        const bool taken = answer.result.answered();
        if (answer.removal) {
            if (!taken)
                qCWarning(lcProxy).noquote() << "the keyring item of a removed profile stays for now:" << answer.result.message;
            continue;
        }
        if (!taken) {
            // Still due: the queue writes it once the keyring answers again.
            refusal = answer.result;
            ++refused;
            continue;
        }
        // Answers of writes overtaken by a newer one, or of removed profiles, are stale.
        const auto latest = m_latestWrite.constFind(answer.key);
        // If a password is saved twice in quick succession, say with tickets 4 and 5,
        // m_latestWrite holds 5. The answer to 4 is passed over and the profile stays pending
        // until 5 is answered.
        if (latest == m_latestWrite.cend() || *latest != answer.ticket)
            continue;
        m_latestWrite.erase(latest);
        pendingChanged |= m_pending.remove(answer.key);
    }
    const int left = m_keyring->remaining();
    if (refused > 0) {
        qCWarning(lcProxy).noquote() << "the keyring refused a profile password;" << left
                                     << "are kept for this session and tried again:" << refusal.message;
        // The refusal is what the user hears of, not the work going on.
        m_progressTimer->stop();
        const QString reason = QLatin1String(reasonText(refusal));
        // The retries would repeat the same refusal over and over, so a reason is told once and
        // again only after it changes or the queue has emptied in between.
        if (reason != m_toldWriteProblem) {
            m_toldWriteProblem = reason;
            UserNotice::deliver(ProxyTexts::text("Server passwords are kept until the client quits."), QString(),
                                ProxyTexts::text(reasonText(refusal)) + QLatin1Char(' ') +
                                    ProxyTexts::text("After a restart each server asks for its password again."));
        }
    }
    if (pendingChanged && left == 0) {
        writePendingList();
        ProxySettings::shared().sync();
    } else if (pendingChanged && !m_pendingListTimer->isActive()) {
        // A timer that is already running is not started again: a steady flow of answers would
        // keep pushing it back and the list would not be written.
        m_pendingListTimer->start();
    }
    if (left == 0) {
        m_progressTimer->stop();
        // Told of long work or of a refusal: told that it has all gone in.
        if ((m_progressTold || !m_toldWriteProblem.isEmpty()) && !m_quitWait)
            UserNotice::deliver(ProxyTexts::text("Server passwords are saved in the keyring."));
        m_progressTold = false;
        m_toldWriteProblem.clear();
    }
    if (QuitWaitState *wait = m_quitWait) {
        // Quitting: go on while the keyring answers; what it refused goes
        // again at once, and a second refusal in a row ends the wait.
        wait->silence.start();
        for (const KeyringQueue::Answer &answer : answers) {
            // refusedLast outlives the batch, so two refusals in a row count even when they arrive
            // separately. Refused, taken, refused goes on; refused, refused ends the wait.
            const bool taken = answer.result.answered();
            if (!taken && wait->refusedLast)
                return wait->end(QuitWait::refusing);
            wait->refusedLast = !taken;
        }
        if (left == 0)
            return wait->end(QuitWait::done);
        if (wait->refusedLast)
            m_keyring->retryNow();
        if (wait->dialog)
            wait->dialog->setLeft(left);
    }
}

void ServerProfileManager::tellProgress()
{
    const int left = m_keyring->remaining();
    if (left == 0 || m_progressTold)
        return;
    // One notice for each stretch of work; keyringAnswered() clears the flag when nothing is left.
    m_progressTold = true;
    UserNotice::deliver(ProxyTexts::text("Saving server passwords to the keyring…"), QString(),
                        QString::number(left) + ProxyTexts::text(" items"));
}

void ServerProfileManager::writePendingList()
{
    // This write covers what the timer was waiting to do.
    m_pendingListTimer->stop();
    QStringList list(m_pending.cbegin(), m_pending.cend());
    // A QSet has no fixed order; sorting makes the same set give the same stored list.
    list.sort();
    ProxySettings::shared().setServerPasswordsPending(list);
}

bool ServerProfileManager::finishKeyringWrites(int waitMs) { return m_keyring->settle(QDeadlineTimer(waitMs)); }

int ServerProfileManager::keyringWritesLeft() const { return m_keyring->remaining(); }

bool ServerProfileManager::awaitsPassword(const ServerProfile &profile) const
{
    if (!profile.password.isEmpty() || !m_missingPasswords.contains(profile.uuid))
        return false;
    ServerProfile withPassword = profile;
    withPassword.password = QStringLiteral("-");
    return withPassword.isValid();
}

std::optional<QString> ServerProfileManager::passwordProblem(const QString &uuid) const
{
    // Needs both an empty password and a recorded reason: once the user has typed a password the
    // problem is gone, although the reason stays recorded until save().
    for (const ServerProfile &profile : profiles)
        if (profile.uuid == uuid && profile.password.isEmpty() && m_missingPasswords.contains(uuid))
            return ProxyTexts::text(m_missingPasswords.value(uuid));
    return std::nullopt;
}

// Falls back to the first profile when the active uuid matches none, so the result is empty only
// if the list is empty or that profile's own uuid is.
QString ServerProfileManager::currentProfileId() const
{
    for (const ServerProfile &profile : profiles)
        if (activeProfileId && profile.uuid == *activeProfileId)
            return profile.uuid;
    return profiles.isEmpty() ? QString() : profiles.first().uuid;
}

// The pointer leads into the list itself: appending or removing profiles can make it invalid, so
// fetch it again after such a change.
ServerProfile *ServerProfileManager::activeProfile()
{
    const QString id = currentProfileId();
    if (id.isEmpty())
        return nullptr;
    for (ServerProfile &profile : profiles)
        if (profile.uuid == id)
            return &profile;
    return nullptr;
}

// The order matters. The profiles and the pending list are synced to the settings before the first
// keyring write is queued; if the client dies in between, the next start finds the uuid pending
// and asks for the password instead of using an outdated item.
void ServerProfileManager::save()
{
    ProxySettings &settings = ProxySettings::shared();
    QStringList previous;
    for (const QVariant &element : settings.serverProfiles().value_or(QVariantList()))
        previous << element.toMap().value(QStringLiteral("Id")).toString();
    QVariantList stored;
    QSet<QString> kept;
    QList<std::pair<QString, QString>> writes;
    for (const ServerProfile &profile : profiles) {
        // A profile waiting for its password stays stored, its keyring item untouched.
        const bool waiting = awaitsPassword(profile);
        // An invalid profile stays in the list but is not stored. If it was stored before, it
        // counts as removed further down and its keyring item goes as well.
        if (!profile.isValid() && !waiting)
            continue;
        QVariantMap dictionary = profile.storedDictionary();
        // Keeps the password out of the settings; the absent key is also what makes load() turn to
        // the keyring.
        dictionary.remove(QStringLiteral("Password"));
        stored << dictionary;
        kept.insert(profile.uuid);
        if (waiting)
            continue;
        m_missingPasswords.remove(profile.uuid);
        const auto known = m_inKeyring.constFind(profile.uuid);
        // Only a new or changed password is queued, so editing just a remark causes no keyring
        // write.
        if (known == m_inKeyring.cend() || *known != profile.password) {
            writes.append({profile.uuid, profile.password});
            m_pending.insert(profile.uuid);
        }
    }
    settings.setServerProfiles(stored);
    QStringList removed;
    // What was stored before and is not kept now has been removed. Its uuid must leave all four
    // records, or a late answer or an old reason could still be applied to it.
    for (const QString &id : previous) {
        if (id.isEmpty() || kept.contains(id))
            continue;
        removed << id;
        m_pending.remove(id);
        m_missingPasswords.remove(id);
        m_inKeyring.remove(id);
        m_latestWrite.remove(id);
    }
    writePendingList();
    if (!activeProfile())
        activeProfileId = QString();
    const QString current = currentProfileId();
    if (!current.isEmpty()) {
        settings.setActiveServerProfileId(current);
        WriteSSLocalConfig(activeProfile()->ssLocalConfig());
    } else {
        settings.removeActiveServerProfileId();
        DeleteSSLocalConfig();
    }
    settings.sync();
    // The settings (with the pending list) are on disk: now the keyring.
    for (const auto &[uuid, password] : writes) {
        // The new ticket replaces an earlier one for this uuid, so only the answer to this write
        // clears the pending mark. m_inKeyring takes the password at once, which keeps another
        // save() before the answer from queueing it again.
        m_latestWrite.insert(uuid, m_keyring->write(uuid, password.toUtf8()));
        m_inKeyring.insert(uuid, password);
    }
    for (const QString &id : removed)
        m_keyring->remove(id);
    // Work that is done before the timer fires goes unmentioned. A timer already running is left
    // alone, so repeated saves do not put the notice off.
    if ((!writes.isEmpty() || !removed.isEmpty()) && !m_progressTold && !m_progressTimer->isActive())
        m_progressTimer->start();
}

// Gives the first match, or false with index -1, so test the flag before using the index. The
// password takes part: a profile that lost its own does not match a link to the same server that
// has one.
std::pair<bool, int> ServerProfileManager::indexOfSameProfile(const ServerProfile &p) const
{
    for (int i = 0; i < profiles.size(); ++i) {
        const ServerProfile &q = profiles.at(i);
        if (q.serverHost == p.serverHost && q.password == p.password && q.serverPort == p.serverPort &&
            q.ssrProtocol == p.ssrProtocol && q.ssrObfs == p.ssrObfs && q.ssrObfsParam == p.ssrObfsParam &&
            q.ssrProtocolParam == p.ssrProtocolParam && q.remark == p.remark)
            return {true, i};
    }
    return {false, -1};
}

// Returns -1 when the file as a whole is refused, otherwise the number of entries taken, which can
// be 0. An unusable entry is passed over and the rest are still read.
int ServerProfileManager::importConfigFile(const QString &path)
{
    auto refuse = [] {
        UserNotice::deliver(ProxyTexts::text("Import Server Profile failed!"), QString(),
                            ProxyTexts::text("Invalid config file!"));
        return -1;
    };
    if (!QFileInfo(path).isFile() || !path.endsWith(QLatin1String("json")))
        return refuse();
    QFile file(path);
    // The size is checked before anything is read, so a huge file is not loaded into memory;
    // exactly 4194304 bytes still pass.
    if (!file.open(QIODevice::ReadOnly) || file.size() > 4 * 1024 * 1024)
        return refuse();
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
    if (!document.isObject() || !document.object().value(QStringLiteral("configs")).isArray())
        return refuse();
    const QJsonArray configs = document.object().value(QStringLiteral("configs")).toArray();
    int taken = 0;
    for (const QJsonValue &value : configs) {
        const QJsonObject entry = value.toObject();
        auto text = [&](const char *key) { return entry.value(QLatin1String(key)); };
        const QJsonValue port = text("server_port");
        // JSON numbers are doubles, so the port must be shown to be whole: for 8388.5, toInt()
        // gives 0 and the comparison fails. 65536 fails the range test and the text "8388" is no
        // number at all.
        if (!text("server").isString() || !port.isDouble() || !text("password").isString() ||
            !text("method").isString() || !text("remarks").isString() || port.toDouble() < 0 ||
            port.toDouble() > 65535 || port.toDouble() != double(port.toInt())) {
            qCWarning(lcProxy) << "an imported server entry lacks a required key and was skipped";
            continue;
        }
        ServerProfile profile;
        profile.serverHost = text("server").toString();
        profile.serverPort = quint16(port.toInt());
        profile.password = text("password").toString();
        profile.method = text("method").toString();
        profile.remark = text("remarks").toString();
        if (text("group").isString())
            profile.ssrGroup = text("group").toString();
        if (text("obfs").isString()) {
            profile.ssrObfs = text("obfs").toString();
            if (!text("protocol").isString())
                continue;
            profile.ssrProtocol = text("protocol").toString();
            if (text("obfsparam").isString())
                profile.ssrObfsParam = text("obfsparam").toString();
            if (text("protocolparam").isString())
                profile.ssrProtocolParam = text("protocolparam").toString();
        }
        profile.normaliseNames();
        profiles.append(profile);
        ++taken;
    }
    // One save() after the loop stores the whole import together instead of once for each entry.
    if (taken > 0)
        save();
    NotificationCenter::defaultCenter().post(NOTIFY_SERVER_PROFILES_CHANGED);
    UserNotice::deliver(ProxyTexts::text("Import Server Profile succeed!"), QString(),
                        ProxyTexts::text("Successful import ") + QString::number(configs.size()) +
                            ProxyTexts::text(" items"));
    return taken;
}

QByteArray ServerProfileManager::exampleConfigFile()
{
    QFile file(QStringLiteral(":/proxy/example-gui-config.json"));
    // With "{}" as the fallback, exportJson() still starts from a valid, empty object.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("{}");
}

QByteArray ServerProfileManager::exportJson() const
{
    // The example supplies the top-level settings around the list; its own "configs" is replaced
    // below.
    QJsonObject root = QJsonDocument::fromJson(exampleConfigFile()).object();
    QJsonArray configs;
    for (const ServerProfile &p : profiles) {
        QJsonObject entry{{QStringLiteral("server"), p.serverHost},
                          {QStringLiteral("server_port"), int(p.serverPort)},
                          {QStringLiteral("password"), p.password},
                          {QStringLiteral("method"), p.method},
                          {QStringLiteral("remarks"), p.remark},
                          {QStringLiteral("remarks_base64"), QString::fromLatin1(p.remark.toUtf8().toBase64())},
                          {QStringLiteral("enable"), true}};
        if (!p.ssrGroup.isEmpty())
            entry.insert(QStringLiteral("group"), p.ssrGroup);
        if (!p.ssrObfs.isEmpty()) {
            entry.insert(QStringLiteral("obfs"), p.ssrObfs);
            entry.insert(QStringLiteral("protocol"), p.ssrProtocol);
            entry.insert(QStringLiteral("obfsparam"), p.ssrObfsParam);
            entry.insert(QStringLiteral("protocolparam"), p.ssrProtocolParam);
        }
        configs.append(entry);
    }
    root.insert(QStringLiteral("configs"), configs);
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

bool ServerProfileManager::exportConfigFile(const QString &path, const std::function<void(const QString &path)> &reveal)
{
    QString error;
    // The export holds the passwords in readable form, hence mode 0600, which lets only the owner
    // read the file.
    if (!AtomicFile::write(path, exportJson(), 0600, &error)) {
        qCWarning(lcProxy).noquote() << "export failed:" << error;
        UserNotice::deliver(ProxyTexts::text("Export Server Profile failed!"), QString(), error);
        return false;
    }
    if (reveal)
        reveal(path);
    UserNotice::deliver(ProxyTexts::text("Export Server Profile succeed!"), QString(),
                        ProxyTexts::text("Successful Export ") + QString::number(profiles.size()) +
                            ProxyTexts::text(" items"));
    return true;
}

QString ServerProfileManager::showExampleConfigFile()
{
    const QString folder = QDir::homePath() + QStringLiteral("/Downloads");
    const QString path = folder + QStringLiteral("/example-gui-config.json");
    // A file that is already there is left as it is, so changes the user made to it survive.
    if (!QFileInfo::exists(path))
        AtomicFile::write(path, exampleConfigFile(), 0644, nullptr, 0755);
    return path;
}
