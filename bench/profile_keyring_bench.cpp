// Server profile passwords on a real gnome-keyring (its own private session
// bus, its files in a throw-away home): an import of 100 servers into an
// empty list, the first save of N profiles, the start that reads them all
// back, and saves with one password changed, each as the time the call
// holds the main thread and the time until the keyring has taken every
// write. gnome-keyring rewrites its file on each
// write, so the cost of a save grows with the writes it makes.
//
// profile_keyring_bench [profiles=800] [saves=5]
// Runs itself again under dbus-run-session when not on a bus of its own.

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

#include "ProxyProfiles.h"
#include "ProxySettings.h"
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

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (const QString missing = realkeyring::missingTools(); !missing.isEmpty()) {
        std::fprintf(stderr, "skipped: %s\n", qPrintable(missing));
        return 0;
    }
    if (qEnvironmentVariableIsEmpty(kOnOwnBus))
        return rerunOnOwnBus(argc, argv);
    const int count = argc > 1 ? std::max(1, atoi(argv[1])) : 800;
    const int saves = argc > 2 ? std::max(1, atoi(argv[2])) : 5;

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
    ServerProfileManager::resetForTesting();
    return 0;
}
