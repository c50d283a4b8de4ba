#pragma once

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "KeyringQueue.h"
#include "ServerProfile.h"

class QTimer;

// The proxy client's list of server profiles and the choice of the active
// one, kept in the settings (without passwords, which live in the keyring,
// one item per profile uuid); hands the active profile to the local proxy's
// configuration file on every save, and imports and exports the profile
// JSON file {"configs": [...]}. One shared instance; main thread.
//
// The keyring is never waited for long: the start reads every stored
// password in one bounded wait (keyringWaits), and a save writes the
// settings at once but hands the keyring only the passwords that changed
// (and the removals of removed profiles) to a queue of its own thread, in
// order. A write the keyring refuses or does not answer stays due and goes
// again once the keyring answers again (or after a back-off). Quitting
// waits while the keyring keeps taking them, with a dialog that says how
// many are left and lets the user quit anyway.
//
// A profile is never lost to the keyring: a stored profile whose password
// cannot be read (no keyring, a locked one, no item, no answer in time)
// loads with an empty password, is marked as needing it (passwordProblem)
// and stays stored with its keyring item until the user types a password or
// removes the profile. A password the keyring refuses is kept for this
// session (and written when the keyring takes it), and the profile is
// listed in the settings ("ServerPasswordsPending") from the save until its
// write is taken: at the next start such a profile asks for its password
// again instead of taking its stale keyring item. Passwords are never
// written to the settings.
class ServerProfileManager
{
public:
    static constexpr const char *kKeychainService = "Velto proxy profiles";

    static ServerProfileManager &shared();
    ~ServerProfileManager();
    // Ends the session as quitting does (finishSession), then drops the
    // shared instance so that the next use loads the settings again.
    static void resetForTesting();
    // How a quit's wait for the keyring ended.
    enum class QuitWait {
        none,        // nothing was left to write
        done,        // every password reached the keyring
        quitAnyway,  // the user chose to quit without the rest
        silent,      // the keyring answered nothing for keyringWaits().quitMs
        refusing,    // the keyring refused again what it had refused
    };
    // On quit: the passwords still on their way to the keyring go now (the
    // due ones without waiting for their back-off), and the wait goes on
    // while the keyring takes them: in an event loop of its own, with the
    // dialog (KeyringQuitDialog) once it lasts. It ends when none is left,
    // when the user quits anyway, when the keyring has answered nothing for
    // quitMs, or when it refuses twice in a row. Those not written stay
    // listed as pending. Nothing when the instance was never made.
    static QuitWait finishSession();

    // How long the main thread waits for the keyring. The start reads every
    // password in one wait, which ends once the keyring has answered nothing
    // for startMs (a keyring that hangs costs that once), and after
    // startLimitMs in all; quitting waits while the keyring answers, until
    // it has answered nothing for quitMs. A refused write goes again after
    // retryFirstMs, doubled after each refusal up to retryMaxMs.
    struct KeyringWaits
    {
        int startMs = 5000;
        int startLimitMs = 30000;
        int quitMs = 10000;
        int retryFirstMs = 2000;
        int retryMaxMs = 60000;
    };
    static KeyringWaits keyringWaits();
    static void setKeyringWaitsForTesting(KeyringWaits waits);

    QList<ServerProfile> profiles;
    std::optional<QString> activeProfileId;

    QString currentProfileId() const;
    ServerProfile *activeProfile();
    void save();
    // (found, index) of the first profile equal in host, password, port,
    // protocol, obfuscation and their parameters and remark.
    std::pair<bool, int> indexOfSameProfile(const ServerProfile &profile) const;
    // Why the profile's password is unknown (its keyring item could not be
    // read at start, or is stale); nothing once it has a password again.
    std::optional<QString> passwordProblem(const QString &uuid) const;
    // Waits up to waitMs until the keyring has no call under way or waiting
    // its turn (writes due again after a refusal wait for their retry); the
    // answers are taken before it returns. True when none is left.
    bool finishKeyringWrites(int waitMs);
    // The passwords and removals not taken by the keyring yet.
    int keyringWritesLeft() const;

    // The import of a chosen file: appends its servers, saves, posts the
    // change and tells the user; the number of entries taken, or -1 when the
    // file was refused (missing, not "*json", not a JSON object with
    // "configs"). Entries that miss a required key or hold a bad port are skipped.
    int importConfigFile(const QString &path);
    // The export to a chosen path: written, shown with reveal (the file's
    // folder in the file manager), then the user told; false when it could
    // not be written.
    bool exportConfigFile(const QString &path, const std::function<void(const QString &path)> &reveal = {});
    // The export's JSON text: the example file with "configs" replaced.
    QByteArray exportJson() const;
    // Copies the example file to ~/Downloads once; returns its path.
    static QString showExampleConfigFile();
    static QByteArray exampleConfigFile();

private:
    ServerProfileManager();
    // Reads the stored profiles, their passwords from the keyring.
    void load();
    // A stored profile's password at the start, from the keyring's answer
    // (none: not answered in time); empty and the reason noted when the
    // keyring could not give it, or when its item is stale (pending).
    QString startPassword(const QString &uuid, bool pending, const std::optional<KeychainBackend::Result> &answer);
    bool awaitsPassword(const ServerProfile &profile) const;
    // The keyring's answers to the writes and removals handed over.
    void keyringAnswered(const QList<KeyringQueue::Answer> &answers);
    void writePendingList();
    void tellProgress();
    QuitWait waitForKeyringAtQuit();

    std::unique_ptr<KeyringQueue> m_keyring;
    // The password each profile's keyring item holds (or is being given),
    // as far as this session knows; no entry when it does not know.
    QHash<QString, QString> m_inKeyring;
    // The latest write handed over for a profile, by its ticket.
    QHash<QString, quint64> m_latestWrite;
    // Profiles whose latest password is not known to be in the keyring
    // (kept in the settings as "ServerPasswordsPending").
    QSet<QString> m_pending;
    // Stored profiles whose password is unknown: why (source text).
    QHash<QString, QString> m_missingPasswords;
    // The reason last told to the user about a refused write (until the
    // keyring has taken every write again).
    QString m_toldWriteProblem;
    // Long keyring work: told after a moment, and told when it is done.
    std::unique_ptr<QTimer> m_progressTimer;
    std::unique_ptr<QTimer> m_pendingListTimer;
    bool m_progressTold = false;
    // The quit's wait, while it runs: told of every answer.
    struct QuitWaitState;
    QuitWaitState *m_quitWait = nullptr;
};
