#include "ProxyConfHelper.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>

#include <functional>
#include <memory>
#include <mutex>

#include "ClientRecord.h"
#include "ListenAddress.h"
#include "ModuleLoader.h"
#include "PacServing.h"
#include "ProxyConfCommand.h"
#include "ProxyLog.h"
#include "ProxyPaths.h"
#include "ProxySettings.h"
#include "ProxyTexts.h"
#include "UserNotice.h"
#include "PACUtils.h"

namespace {

QString &toolOverride()
{
    static QString path;
    return path;
}

// What this run knows of the desktop: whether it changed the proxy, whether
// the state before the first change is on record, that state (absent when
// the tool could not read it), and what the desktop may show of the
// client's own changes: each key's last value the client wrote. A change
// that failed part way (or one a killed client left) may have written only
// some keys, so there may be more than one set of values.
struct DesktopMemory
{
    bool changed = false;
    bool recorded = false;
    std::optional<QString> savedState;
    QList<ProxyConf::KeyValues> set;
};

int &toolTimeoutMs()
{
    static int ms = 30000;
    return ms;
}

DesktopMemory &desktop()
{
    static DesktopMemory memory;
    return memory;
}

// The host of a request's Host header ("127.0.0.1:8090", "[::1]:8090",
// "localhost") is this machine's loopback. Any other name, which a web page
// could have pointed at 127.0.0.1 itself, is not answered.
bool isLoopbackHostHeader(const std::string &header)
{
    QString host = QString::fromStdString(header);
    if (host.startsWith(QLatin1Char('['))) {
        const qsizetype close = host.indexOf(QLatin1Char(']'));
        if (close < 0)
            return false;
        const QString rest = host.mid(close + 1);
        if (!rest.isEmpty() && !rest.startsWith(QLatin1Char(':')))
            return false;
        host = host.mid(1, close - 1);
    } else if (host.count(QLatin1Char(':')) == 1) {
        host.truncate(host.indexOf(QLatin1Char(':')));
    }
    return host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0 ||
           ListenAddress::accepted(host, false).has_value();
}

// The PAC server: one at a time, replaced on every start, answering from
// an immutable snapshot of the file on its own thread: a GET of exactly its
// path, with a loopback Host, and nothing else.
std::unique_ptr<PacServerRun> &pacServer()
{
    static std::unique_ptr<PacServerRun> server;
    return server;
}

struct ToolRun
{
    bool ok = false;
    QByteArray out;
    QString error;
};

ToolRun runTool(const QStringList &arguments)
{
    ToolRun run;
    QProcess process;
    process.setProgram(ProxyConfHelper::toolPath());
    process.setArguments(arguments);
    process.start();
    if (!process.waitForStarted(5000)) {
        run.error = QStringLiteral("the system-proxy tool could not be started: ") + process.errorString();
        return run;
    }
    if (!process.waitForFinished(toolTimeoutMs())) {
        process.kill();
        process.waitForFinished(1000);
        run.error = QStringLiteral("the system-proxy tool did not finish in time and was stopped");
        qCWarning(lcProxy).noquote() << run.error;
        return run;
    }
    run.out = process.readAllStandardOutput();
    const QByteArray err = process.readAllStandardError().trimmed();
    if (!run.out.isEmpty())
        qCInfo(lcProxy).noquote() << QString::fromUtf8(run.out.trimmed());
    if (!err.isEmpty())
        qCInfo(lcProxy).noquote() << QString::fromUtf8(err);
    run.ok = process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    if (!run.ok)
        run.error = err.isEmpty() ? QStringLiteral("the system-proxy tool failed (status %1)").arg(process.exitCode())
                                  : QString::fromUtf8(err);
    return run;
}

// The record of the desktop's proxy settings before the first change, kept
// in the user's state folder until they are put back, so that a client that
// is killed leaves them to the next start, beside what the client itself
// set, so that the next start puts them back only while the desktop still
// shows the client's settings (not over a repair the user made since):
//   {"client": {the client that wrote it},
//    "state": "<what --print-state printed>",       (absent when unreadable)
//    "set": [{"org.gnome.system.proxy mode": "'manual'", ...}, ...]}
// "set" holds each key's last value the client wrote and, while a change
// is under way, that change's keys: it is written before the tool runs and
// again once it is through. Read, written and removed under this lock: the
// start's clean-up runs on a thread of its own.
std::mutex &desktopRecordMutex()
{
    static std::mutex mutex;
    return mutex;
}

struct DesktopRecord
{
    std::optional<QString> state;
    QList<ProxyConf::KeyValues> set;
    ProcessIdentity client;
};

// The desktop's fields of a record; nothing when one is missing or wrong.
std::optional<DesktopRecord> desktopRecordOf(const ClientRecord::Contents &contents)
{
    DesktopRecord record{std::nullopt, {}, contents.client};
    const QJsonValue state = contents.object.value(QStringLiteral("state"));
    if (state.isString() && DesktopProxyState::fromJson(state.toString()))
        record.state = state.toString();
    else if (!state.isUndefined())
        return std::nullopt;
    const QJsonValue set = contents.object.value(QStringLiteral("set"));
    if (!set.isArray() || set.toArray().isEmpty())
        return std::nullopt; // also a record of an older client, which did not say what it set
    for (const QJsonValue &change : set.toArray()) {
        const QJsonObject keys = change.toObject();
        if (keys.isEmpty())
            return std::nullopt;
        ProxyConf::KeyValues values;
        for (auto it = keys.begin(); it != keys.end(); ++it) {
            if (!ProxyConf::stateKeys().contains(it.key()) || !it.value().isString())
                return std::nullopt;
            values.insert(it.key(), it.value().toString());
        }
        record.set << values;
    }
    return record;
}

// The record; nothing when there is none. A file there that is not a whole
// record of this user's client is set aside (with a notice) and counts as none.
std::optional<DesktopRecord> readDesktopRecord()
{
    const QString path = ProxyPaths::desktopProxyRecord();
    const ClientRecord::Reading reading = ClientRecord::read(path);
    if (reading.fault) {
        ClientRecord::setAside(path, *reading.fault);
        return std::nullopt;
    }
    if (!reading.contents)
        return std::nullopt;
    auto record = desktopRecordOf(*reading.contents);
    if (!record)
        ClientRecord::setAside(path, ClientRecord::Fault::damaged);
    return record;
}

bool writeDesktopRecord(const QList<ProxyConf::KeyValues> &sets, QString *error)
{
    QJsonObject o;
    if (desktop().savedState)
        o.insert(QStringLiteral("state"), *desktop().savedState);
    QJsonArray set;
    for (const ProxyConf::KeyValues &values : sets) {
        QJsonObject keys;
        for (auto it = values.begin(); it != values.end(); ++it)
            keys.insert(it.key(), it.value());
        set.append(keys);
    }
    o.insert(QStringLiteral("set"), set);
    return ClientRecord::write(ProxyPaths::desktopProxyRecord(), o, error);
}

void removeDesktopRecord() { QFile::remove(ProxyPaths::desktopProxyRecord()); }

// The desktop's settings now, as --print-state prints them; nothing when
// the tool cannot read them.
std::optional<QString> presentState()
{
    const ToolRun run = runTool({QStringLiteral("--print-state")});
    const QString state = QString::fromUtf8(run.out.trimmed());
    return run.ok && DesktopProxyState::fromJson(state) ? std::optional<QString>(state) : std::nullopt;
}

ProxyConf::KeyValues keyValuesOf(const QString &state)
{
    const auto parsed = DesktopProxyState::fromJson(state);
    return parsed ? ProxyConf::keyValues(ProxyConf::gsettingsWrites(*parsed)) : ProxyConf::KeyValues();
}

// How the desktop stands to a record its client left.
enum class Standing {
    clients,     // it shows the client's settings (or, key by key, those from before): the record applies
    alreadyBack, // it shows exactly the settings from before
    replaced,    // something else: the user set it since
};

// Every key must hold its value from before or a value the client set for
// it (a client killed inside a change leaves some of each); a key that
// neither is known for may hold anything.
Standing standing(const DesktopRecord &record, const QString &present)
{
    const ProxyConf::KeyValues now = keyValuesOf(present);
    const std::optional<ProxyConf::KeyValues> before =
        record.state ? std::optional<ProxyConf::KeyValues>(keyValuesOf(*record.state)) : std::nullopt;
    if (before && *before == now)
        return Standing::alreadyBack;
    for (auto it = now.begin(); it != now.end(); ++it) {
        bool known = before.has_value();
        bool fits = before && before->value(it.key()) == it.value();
        for (const ProxyConf::KeyValues &change : record.set) {
            const auto value = change.constFind(it.key());
            if (value != change.end()) {
                known = true;
                fits = fits || *value == it.value();
            }
        }
        if (known && !fits)
            return Standing::replaced;
    }
    return Standing::clients;
}

// A record whose settings the user has replaced goes, and the user is told
// that the desktop stays as it is.
void dropReplaced()
{
    removeDesktopRecord();
    qCInfo(lcProxy) << "the desktop proxy was changed after its client ended; the record of before is dropped";
    UserNotice::deliver(ProxyTexts::text("The desktop proxy was left as you set it."), QString(),
                        ProxyTexts::text("It was changed after the proxy client last ended, so the settings from "
                                         "before are not put back."));
}

// Before the first change: the state to put back goes on record. A record
// already there was left by a client that never put the desktop back (it
// was killed, or it still runs): while the desktop shows that client's
// settings, the recorded state, not the desktop's present one, is what
// goes back, and what that client set is what the desktop may still show.
void chooseSavedState()
{
    const auto left = readDesktopRecord();
    const std::optional<QString> present = presentState();
    desktop().savedState = present;
    desktop().set.clear();
    if (!left)
        return;
    if (!left->client.isRunning()) {
        if (!present) {
            // Nothing to compare with: its state is not taken.
            qCWarning(lcProxy) << "the desktop's proxy settings cannot be read; a leftover record is not taken";
            return;
        }
        if (standing(*left, *present) == Standing::replaced) {
            dropReplaced();
            return;
        }
    }
    desktop().savedState = left->state;
    desktop().set = left->set;
}

// The keys a change of the desktop sets (nothing for arguments the tool refuses).
ProxyConf::KeyValues keysOfChange(const QStringList &arguments)
{
    QString error;
    const auto command = ProxyConf::parse(arguments, &error);
    return command ? ProxyConf::keyValues(ProxyConf::gsettingsWrites(*command)) : ProxyConf::KeyValues();
}

// The sets of values the desktop may show, with the keys of a change that
// may have been written in part.
QList<ProxyConf::KeyValues> withChange(QList<ProxyConf::KeyValues> sets, const ProxyConf::KeyValues &change)
{
    if (!change.isEmpty() && !sets.contains(change))
        sets << change;
    return sets;
}

// Before a change: the state before the first change, what the client set
// so far and the change's own keys go on record. False (with the notice)
// when the record cannot be written.
bool recordChange(const ProxyConf::KeyValues &change)
{
    std::lock_guard lock(desktopRecordMutex());
    if (!desktop().recorded)
        chooseSavedState();
    QString error;
    if (!writeDesktopRecord(withChange(desktop().set, change), &error)) {
        qCWarning(lcProxy).noquote() << "the desktop's proxy settings could not be recorded:" << error;
        UserNotice::deliver(ProxyTexts::text("The desktop proxy could not be changed."), QString(), error);
        return false;
    }
    desktop().recorded = true;
    return true;
}

// After a change: its keys hold its values now (the other keys what they
// held), or, when it failed, may hold them.
void recordChanged(const ProxyConf::KeyValues &change, bool through)
{
    std::lock_guard lock(desktopRecordMutex());
    if (change.isEmpty())
        return;
    QList<ProxyConf::KeyValues> sets;
    if (through) {
        for (ProxyConf::KeyValues values : std::as_const(desktop().set)) {
            values.insert(change);
            if (!sets.contains(values))
                sets << values;
        }
        if (sets.isEmpty())
            sets << change;
    } else {
        sets = withChange(desktop().set, change);
    }
    desktop().set = sets;
    QString error;
    if (!writeDesktopRecord(sets, &error))
        qCWarning(lcProxy).noquote() << "the desktop's proxy change could not be recorded:" << error;
}

// Puts back a recorded state (or switches the proxy off with the notice when
// that cannot be done); true once the desktop no longer shows the client's proxy.
bool putBack(const std::optional<QString> &state, const std::function<bool(const QStringList &)> &run)
{
    if (state && run({QStringLiteral("--mode"), QStringLiteral("restore"), QStringLiteral("--state"), *state}))
        return true;
    // What was there before cannot be put back: no proxy rather than one
    // that points at a local proxy about to stop.
    const bool off = runTool({QStringLiteral("--mode"), QStringLiteral("off")}).ok;
    UserNotice::deliver(ProxyTexts::text("The desktop proxy could not be put back as it was."), QString(),
                        off ? ProxyTexts::text("It has been switched off.")
                            : ProxyTexts::text("The desktop proxy could not be changed."));
    return off;
}

} // namespace

QString ProxyConfHelper::toolPath()
{
    if (!toolOverride().isEmpty())
        return toolOverride();
    const QString beside = QCoreApplication::applicationDirPath() + QStringLiteral("/velto-proxy-conf");
    if (QFileInfo(beside).isExecutable())
        return beside;
    return QStringLiteral("/usr/libexec/velto/velto-proxy-conf");
}

void ProxyConfHelper::setToolPath(const QString &path) { toolOverride() = path; }

void ProxyConfHelper::setToolTimeoutMs(int ms) { toolTimeoutMs() = ms > 0 ? ms : 30000; }

bool ProxyConfHelper::callHelper(const QStringList &arguments)
{
    qCInfo(lcProxy).noquote() << "run proxy helper:" << toolPath();
    const bool restoring = arguments.value(1) == QLatin1String("restore");
    const ProxyConf::KeyValues change = restoring ? ProxyConf::KeyValues() : keysOfChange(arguments);
    if (!restoring && !recordChange(change))
        return false;
    const ToolRun run = runTool(arguments);
    if (!run.ok) {
        UserNotice::deliver(ProxyTexts::text("The desktop proxy could not be changed."), QString(), run.error);
        // Nothing changed yet and nothing known to put back: the record says nothing.
        if (!restoring && !desktop().changed && !desktop().savedState) {
            std::lock_guard lock(desktopRecordMutex());
            removeDesktopRecord();
            desktop().recorded = false;
            desktop().set.clear();
        } else if (!restoring) {
            recordChanged(change, false);
        }
        return false;
    }
    if (!restoring) {
        desktop().changed = true;
        recordChanged(change, true);
    }
    return true;
}

void ProxyConfHelper::addArguments4ManualSpecifyNetworkServices(QStringList &arguments)
{
    const ProxySettings &settings = ProxySettings::shared();
    if (settings.autoConfigureNetworkServices())
        return;
    for (const QString &key : settings.proxy4NetworkServices().value_or(QStringList()))
        arguments << QStringLiteral("--network-service") << key;
}

bool ProxyConfHelper::enablePACProxy(const QString &fileName)
{
    const auto url = startPACServer(fileName);
    if (!url) {
        UserNotice::deliver(ProxyTexts::text("The PAC server could not start."));
        return false;
    }
    QStringList arguments{QStringLiteral("--mode"), QStringLiteral("auto"), QStringLiteral("--pac-url"), *url};
    addArguments4ManualSpecifyNetworkServices(arguments);
    return callHelper(arguments);
}

QStringList ProxyConfHelper::globalArguments()
{
    const ProxySettings &settings = ProxySettings::shared();
    QStringList arguments{QStringLiteral("--mode"), QStringLiteral("global"), QStringLiteral("--port"),
                          QString::number(settings.socks5ListenPort())};
    if (settings.localHttpOn() && settings.httpFollowGlobal())
        arguments << QStringLiteral("--privoxy-port") << QString::number(settings.httpListenPort());
    const auto host = ListenAddress::parse(settings.socks5ListenAddress());
    if (host && *host != QLatin1String("127.0.0.1"))
        arguments << QStringLiteral("--host") << *host;
    addArguments4ManualSpecifyNetworkServices(arguments);
    return arguments;
}

bool ProxyConfHelper::enableGlobalProxy()
{
    const bool ok = callHelper(globalArguments());
    stopPACServer();
    return ok;
}

bool ProxyConfHelper::enableWhiteListProxy() { return enableGlobalProxy(); }

bool ProxyConfHelper::disableProxy(const QString &)
{
    QStringList arguments{QStringLiteral("--mode"), QStringLiteral("off")};
    addArguments4ManualSpecifyNetworkServices(arguments);
    const bool ok = callHelper(arguments);
    stopPACServer();
    return ok;
}

std::optional<QString> ProxyConfHelper::startPACServer(const QString &fileName)
{
    QString file = PACRules::pacFile();
    QString path = QStringLiteral("/proxy.pac");
    if (fileName != QLatin1String("hi")) {
        if (fileName.isEmpty() || fileName.contains(QLatin1Char('/')) || fileName.startsWith(QLatin1Char('.')))
            return std::nullopt;
        file = ProxyPaths::rulesFolder() + fileName;
        path = QLatin1Char('/') + fileName;
    }
    QFile pac(file);
    if (!pac.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray snapshot = pac.readAll();
    stopPACServer();
    const ProxySettings &settings = ProxySettings::shared();
    const int port = settings.pacServerListenPort();
    if (port < 1 || port > 65535)
        return std::nullopt;
    // Always loopback: an address that is not a loopback literal is not used.
    const QString host =
        ListenAddress::accepted(settings.pacServerListenAddress(), false).value_or(QStringLiteral("127.0.0.1"));
    QString error;
    PacServing *serving = ModuleLoader::load<PacServing>(QStringLiteral("velto_pacserver"), &error);
    if (!serving) {
        qCWarning(lcProxy) << "the PAC server is unavailable:" << error;
        return std::nullopt;
    }
    auto server = serving->serve(snapshot, path.toStdString(), &isLoopbackHostHeader, host.toStdString(), port);
    if (!server) {
        qCWarning(lcProxy) << "the PAC server could not listen on" << host << port;
        return std::nullopt;
    }
    pacServer() = std::move(server);
    const QString urlHost = host.contains(QLatin1Char(':')) ? QLatin1Char('[') + host + QLatin1Char(']') : host;
    return QStringLiteral("http://") + urlHost + QLatin1Char(':') + QString::number(port) + path;
}

void ProxyConfHelper::stopPACServer() { pacServer().reset(); }

bool ProxyConfHelper::isPACServerRunning() { return pacServer() != nullptr; }

bool ProxyConfHelper::isVersionOk()
{
    const ToolRun run = runTool({QStringLiteral("-v")});
    return run.ok && run.out == ProxyConf::kVersion;
}

bool ProxyConfHelper::install()
{
    if (QFileInfo(toolPath()).isExecutable() && isVersionOk())
        return true;
    qCWarning(lcProxy).noquote() << "installation failure:" << toolPath() << "is missing or is not version"
                                 << ProxyConf::kVersion;
    UserNotice::deliver(ProxyTexts::text("The system-proxy tool is missing or out of date."), QString(),
                        ProxyTexts::text("Reinstall the client to put it back."));
    return false;
}

bool ProxyConfHelper::changedDesktop() { return desktop().changed; }

bool ProxyConfHelper::restoreDesktop()
{
    if (!desktop().changed && !desktop().recorded)
        return true;
    std::lock_guard lock(desktopRecordMutex());
    const bool restored = putBack(desktop().savedState, &callHelper);
    stopPACServer();
    if (restored) {
        // Removed only now: a client killed before this point leaves it to the next start.
        removeDesktopRecord();
        desktop() = DesktopMemory();
    }
    return restored;
}

bool ProxyConfHelper::restoreLeftoverDesktop()
{
    std::lock_guard lock(desktopRecordMutex());
    const auto left = readDesktopRecord();
    // None, or its client still runs (this one, or another of this user).
    if (!left || left->client.isRunning())
        return true;
    const std::optional<QString> present = presentState();
    if (!present) {
        qCWarning(lcProxy) << "the desktop's proxy settings cannot be read; the record of before is kept";
        return false;
    }
    switch (standing(*left, *present)) {
    case Standing::alreadyBack:
        removeDesktopRecord();
        return true;
    case Standing::replaced:
        dropReplaced();
        return true;
    case Standing::clients:
        break;
    }
    qCInfo(lcProxy) << "the desktop proxy was left changed by a client that did not put it back";
    const bool restored = putBack(left->state, [](const QStringList &arguments) {
        const ToolRun run = runTool(arguments);
        if (!run.ok)
            qCWarning(lcProxy).noquote() << run.error;
        return run.ok;
    });
    if (restored)
        removeDesktopRecord();
    return restored;
}

void ProxyConfHelper::forgetDesktopStateForTesting()
{
    std::lock_guard lock(desktopRecordMutex());
    removeDesktopRecord();
    desktop() = DesktopMemory();
}

QList<QVariantMap> ProxyConfTool::networkServicesList()
{
    QList<QVariantMap> services;
    const QString nmcli = QStandardPaths::findExecutable(QStringLiteral("nmcli"));
    if (!nmcli.isEmpty()) {
        QProcess process;
        process.start(nmcli, {QStringLiteral("-t"), QStringLiteral("-f"), QStringLiteral("UUID,NAME"),
                              QStringLiteral("connection"), QStringLiteral("show")});
        if (process.waitForFinished(5000) && process.exitCode() == 0) {
            for (const QByteArray &line : process.readAllStandardOutput().split('\n')) {
                const qsizetype colon = line.indexOf(':');
                if (colon <= 0 || colon + 1 >= line.size())
                    continue;
                services << QVariantMap{{QStringLiteral("key"), QString::fromUtf8(line.left(colon))},
                                        {QStringLiteral("userDefinedName"), QString::fromUtf8(line.mid(colon + 1))}};
            }
            return services;
        }
    }
    services << QVariantMap{{QStringLiteral("key"), QStringLiteral("desktop")},
                            {QStringLiteral("userDefinedName"), ProxyTexts::text("桌面代理设置")}};
    return services;
}
