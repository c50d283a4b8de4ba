// Server profile passwords on a real gnome-keyring (its own private session
// bus, its files in a throw-away home): an import of 100 servers into an
// empty list, the first save of N profiles, the start that reads them all
// back, and saves with one password changed, each as the time the call
// holds the main thread and the time until the keyring has taken every
// write. gnome-keyring rewrites its file on each
// write, so the cost of a save grows with the writes it makes.
//
// Then what is left at the end and at the start: the quit right after a
// save that changed every password (how long it waits, what it leaves
// pending, what the next start reads back); a save that changed every
// password during which one write stalls and is refused (how long until
// every password is in, without a quit); and the start with a locked
// keyring, once as gnome-keyring locks it and once with every read
// answered "locked" only after a failed unlock prompt of promptMs.
//
// profile_keyring_bench [profiles=800] [saves=5] [promptMs=200] [stallMs=3000]
// Runs itself again under dbus-run-session when not on a bus of its own.

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QMutex>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QWaitCondition>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

#include "Keychain.h"
#include "ProxyProfiles.h"
#include "ProxySettings.h"
#include "QtKeychainBackend.h"
#include "RealKeyring.h"
#include "ServerProfileManager.h"

namespace {

constexpr const char *kOnOwnBus = "VELTO_BENCH_OWN_BUS";

double ms(const QElapsedTimer &timer) { return double(timer.nsecsElapsed()) / 1e6; }

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values.at(values.size() / 2);
}

// Runs this program again on a private session bus; its exit code.
int rerunOnOwnBus(int argc, char **argv)
{
    QStringList args{QStringLiteral("--"), QCoreApplication::applicationFilePath()};
    for (int i = 1; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QLatin1String(kOnOwnBus), QStringLiteral("1"));
    env.remove(QStringLiteral("DISPLAY")); // no unlock prompt
    QProcess child;
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    child.start(QStringLiteral("dbus-run-session"), args);
    if (!child.waitForFinished(-1))
        return 1;
    return child.exitCode();
}


struct Timing
{
    double saveMs = 0;  // the call, on the main thread
    double doneMs = 0;  // until the keyring has taken every write
};


// The time of save (or another call that saves), then until the keyring is done.
Timing timed(ServerProfileManager &manager, const std::function<void()> &save)
{
    QElapsedTimer timer;
    timer.start();
    save();
    Timing t;
    t.saveMs = ms(timer);
    manager.finishKeyringWrites(-1);
    t.doneMs = ms(timer);
    return t;
}

// The system keyring, with every read counted; a read may be answered
// "locked" after promptMs (a failed unlock prompt), and the first write may
// stall stallMs and then be refused as not answered in time.
class Keyring : public KeychainBackend
{
public:
    Result read(const QString &service, const QString &key) override
    {
        ++reads;
        if (promptMs > 0) {
            QThread::msleep(promptMs);
            Result r{Status::Error, {}, 2, QStringLiteral("the unlock prompt was dismissed")};
            r.cause = Result::Cause::locked;
            return r;
        }
        return system->read(service, key);
    }
    Result write(const QString &service, const QString &key, const QByteArray &data) override
    {
        if (stallMs > 0 && !stalled.exchange(true)) {
            QThread::msleep(stallMs);
            Result r{Status::Error, {}, 7, QStringLiteral("the keyring did not answer in time")};
            r.cause = Result::Cause::locked;
            return r;
        }
        return system->write(service, key, data);
    }
    Result remove(const QString &service, const QString &key) override { return system->remove(service, key); }

    std::shared_ptr<KeychainBackend> system = QtKeychainBackend::shared();
    std::atomic<int> reads{0};
    std::atomic<int> promptMs{0};
    std::atomic<int> stallMs{0};
    std::atomic<bool> stalled{false};
};

int pending() { return int(ProxySettings::shared().serverPasswordsPending().size()); }

// Runs the event loop until no password is pending, or until their number
// has not changed for idleMs; the time until the last change.
double waitForPending(int idleMs)
{
    QElapsedTimer timer, idle;
    timer.start();
    idle.start();
    double lastChange = 0;
    for (int last = pending(); last > 0 && idle.elapsed() < idleMs;) {
        QEventLoop loop;
        QTimer::singleShot(20, &loop, &QEventLoop::quit);
        loop.exec();
        if (pending() != last) {
            last = pending();
            lastChange = ms(timer);
            idle.restart();
        }
    }
    return lastChange;
}

// The passwords of the stored profiles that a new start reads back as
// password(i).
int startReadsBack(const std::function<QString(int)> &password)
{
    // The session has ended already: no second wait for the keyring.
    const ServerProfileManager::KeyringWaits waits = ServerProfileManager::keyringWaits();
    ServerProfileManager::setKeyringWaitsForTesting({.quitMs = 0});
    ServerProfileManager::resetForTesting();
    ServerProfileManager::setKeyringWaitsForTesting(waits);
    int same = 0;
    const QList<ServerProfile> &loaded = ServerProfileManager::shared().profiles;
    for (int i = 0; i < loaded.size(); ++i)
        same += loaded.at(i).password == password(i) ? 1 : 0;
    return same;
}

} // namespace

int main(int argc, char **argv)
{
    // The quit's dialog is drawn off screen.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (const QString missing = realkeyring::missingTools(); !missing.isEmpty()) {
        std::fprintf(stderr, "skipped: %s\n", qPrintable(missing));
        return 0;
    }
    if (qEnvironmentVariableIsEmpty(kOnOwnBus))
        return rerunOnOwnBus(argc, argv);
    const int count = argc > 1 ? std::max(1, atoi(argv[1])) : 800;
    const int saves = argc > 2 ? std::max(1, atoi(argv[2])) : 5;
    const int promptMs = argc > 3 ? std::max(1, atoi(argv[3])) : 200;
    const int stallMs = argc > 4 ? std::max(1, atoi(argv[4])) : 3000;

    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/.config")).toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + QStringLiteral("/.local/share")).toUtf8());
    qputenv("XDG_STATE_HOME", (home.path() + QStringLiteral("/.local/state")).toUtf8());
    ProxySettings::setFileForTesting(home.path() + QStringLiteral("/proxy.conf"));
    realkeyring::UnlockedKeyring keyring;
    if (const QString why = keyring.start(); !why.isEmpty()) {
        std::fprintf(stderr, "no keyring: %s\n", qPrintable(why));
        return 1;
    }
    auto counted = std::make_shared<Keyring>();
    Keychain::setBackend(counted);

    const QString imported = proxyprofiles::importFile(home.path(), 100, QStringLiteral("bench.example"));
    const Timing import = timed(ServerProfileManager::shared(), [&] { ServerProfileManager::shared().importConfigFile(imported); });
    std::printf("import of 100 servers into an empty list: import call %.1f ms, keyring done %.1f ms\n", import.saveMs,
                import.doneMs);

    ServerProfileManager::shared().profiles.clear();
    timed(ServerProfileManager::shared(), [] { ServerProfileManager::shared().save(); });

    ServerProfileManager::shared().profiles = proxyprofiles::numbered(count, QStringLiteral("bench.example"));
    const Timing first = timed(ServerProfileManager::shared(), [] { ServerProfileManager::shared().save(); });
    std::printf("first save of %d profiles (every password written): save call %.1f ms, keyring done %.1f ms\n", count,
                first.saveMs, first.doneMs);

    ServerProfileManager::resetForTesting();
    QElapsedTimer start;
    start.start();
    ServerProfileManager &manager = ServerProfileManager::shared();
    const double startMs = ms(start);
    int read = 0;
    for (const ServerProfile &p : manager.profiles)
        read += p.password.isEmpty() ? 0 : 1;
    std::printf("start with %d stored profiles: %.1f ms on the main thread, %d passwords read\n", count, startMs, read);

    std::vector<double> saveMs, doneMs;
    for (int i = 0; i < saves; ++i) {
        manager.profiles[i % count].password = QStringLiteral("changed-%1").arg(i);
        const Timing t = timed(manager, [&] { manager.save(); });
        saveMs.push_back(t.saveMs);
        doneMs.push_back(t.doneMs);
    }
    std::printf("save of %d profiles, one password changed (median of %d): save call %.1f ms, keyring done %.1f ms\n",
                count, saves, median(saveMs), median(doneMs));

    {
        // gnome-keyring locked (no display: its unlock prompt cannot show).
        ServerProfileManager::resetForTesting();
        if (!keyring.lockDefaultCollection()) {
            std::fprintf(stderr, "the keyring could not be locked\n");
            return 1;
        }
        counted->reads = 0;
        QElapsedTimer timer;
        timer.start();
        ServerProfileManager::shared();
        std::printf("start with %d stored profiles, gnome-keyring locked: %.1f ms on the main thread, %d reads asked\n",
                    count, ms(timer), counted->reads.load());
        ServerProfileManager::resetForTesting();
        keyring.unlockDefaultCollection();
    }

    {
        // Every read answered "locked" after a failed unlock prompt.
        counted->promptMs = promptMs;
        counted->reads = 0;
        QElapsedTimer timer;
        timer.start();
        ServerProfileManager::shared();
        std::printf("start with %d stored profiles, each read locked after a %d ms prompt: %.1f ms on the main "
                    "thread, %d reads asked\n",
                    count, promptMs, ms(timer), counted->reads.load());
        counted->promptMs = 0;
        ServerProfileManager::resetForTesting();
    }

    {
        // Every password changed, and the client quits at once.
        auto quitPassword = [](int i) { return QStringLiteral("quit-%1").arg(i); };
        ServerProfileManager &m = ServerProfileManager::shared();
        for (int i = 0; i < m.profiles.size(); ++i)
            m.profiles[i].password = quitPassword(i);
        QElapsedTimer timer;
        timer.start();
        m.save();
        const double saveCall = ms(timer);
        timer.restart();
        ServerProfileManager::finishSession();
        const double quit = ms(timer);
        const int left = pending();
        std::printf("quit right after a save that changed all %d passwords: save call %.1f ms, quit waited %.1f ms, "
                    "%d left pending; the next start reads %d of %d as saved\n",
                    count, saveCall, quit, left, startReadsBack(quitPassword), count);
    }

    {
        // Every password changed; the keyring stalls on the first write and
        // refuses it, then answers again. The client runs on.
        auto stallPassword = [](int i) { return QStringLiteral("stall-%1").arg(i); };
        ServerProfileManager &m = ServerProfileManager::shared();
        for (int i = 0; i < m.profiles.size(); ++i)
            m.profiles[i].password = stallPassword(i);
        counted->stallMs = stallMs;
        m.save();
        // Until every one is written, or nothing has changed for a while.
        const int idleMs = stallMs + 20000;
        const double written = waitForPending(idleMs);
        const QString outcome = pending() == 0
                                    ? QStringLiteral("all written %1 ms after the save").arg(written, 0, 'f', 1)
                                    : QStringLiteral("%1 left pending, none written for %2 ms").arg(pending()).arg(idleMs);
        std::printf("a save that changed all %d passwords, the first write stalled %d ms and refused, no quit: %s; "
                    "the next start reads %d of %d as saved\n",
                    count, stallMs, qPrintable(outcome), startReadsBack(stallPassword), count);
        counted->stallMs = 0;
    }

    ServerProfileManager::resetForTesting();
    Keychain::setBackend(nullptr);
    return 0;
}
