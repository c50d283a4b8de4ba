/*
 * Brings a tunnel up and down in steps that alternate between the main thread and a serial worker
 * queue. start makes an Attempt and arms two deadlines; launch hands the configuration to the
 * helper and starts the runner, whose output leads to routeStep, applyRouteAndDNS, applied and
 * onStep. A failure or a stop goes through beginTeardown, which has ovStop undo the changes before
 * the state returns to off. State of a single start lives in its Attempt, and the forward steps on
 * the main thread ignore an attempt that is no longer m_attempt, so late callbacks cannot disturb
 * a newer start.
 */
#include "HelpManager.h"

#include "base/MainThreadObject.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QMutex>
#include <QStringDecoder>
#include <QThread>
#include <QThreadPool>

#include <arpa/inet.h>

#include "AtomicFile.h"
#include "BtBridge.h"
#include "DeploymentSettings.h"
#include "HelperInstaller.h"
#include "HelperProcess.h"
#include "LogManager.h"
#include "base/NotificationCenter.h"
#include "OvpnConfigBuilder.h"
#include "RouteFileDownloader.h"
#include "RouteRules.h"
#include "SerialQueue.h"
#include "Store.h"

// One start of a tunnel and everything done for it. Fields marked "worker"
// are touched only by the jobs of the serial queue; "main" only on the main
// thread; the runner's output is shared under its lock.
struct HelpManager::Attempt
{
    quint64 id = 0;
    WayModel way;                     // a copy of the line as it was at the start
    std::atomic<bool> black{false};   // set before the first helper run
    // Set on the main thread by beginTeardown and read by the worker between helper runs; it does
    // not cut short a run already begun.
    std::atomic<bool> cancelled{false};

    // worker
    bool configSent = false;   // ovConfig was run (files to remove, maybe a runner to end)
    bool routeChanged = false; // the default route was touched
    bool dnsSet = false;       // setDNS was run
    std::shared_ptr<RunnerOutput> runner;

    // shared
    QMutex outputMutex;
    QByteArray output;

    // main
    TimeSource::TaskId routeTask = 0;
    TimeSource::TaskId onTask = 0;
    bool routeStepTaken = false;
    bool isApplied = false;
    bool reportedUp = false;
    bool finishing = false; // a stop or a failure has begun
    // Filled by the route step. Until then it is empty, and beginTeardown parses the output
    // itself.
    OvpnOutputParser::Found found;
    // Reads the output's complete lines as they arrive, to take the route step
    // as soon as the tunnel is up (and to see refused credentials at once).
    std::unique_ptr<OvpnOutputParser> watcher;
    qsizetype watched = 0; // bytes of output read by the watcher

    QString outputText()
    {
        QMutexLocker lock(&outputMutex);
        return QString::fromUtf8(output);
    }
};

namespace {

// Puts the decimal length and a newline before the bytes, so "abc" becomes "3\nabc". The length
// lets two blocks follow each other without a separator, even when they contain newlines
// themselves.
QByteArray frame(const QByteArray &bytes)
{
    return QByteArray::number(bytes.size()) + '\n' + bytes;
}

} // namespace

const QString &HelpManager::serviceVPNStatusNotification()
{
    static const QString name = QStringLiteral("serviceVPNStatusNotification");
    return name;
}

QString HelpManager::installedHelperPath()
{
    return QStringLiteral("/usr/libexec/velto/ZKHelper");
}

QString HelpManager::defaultAuthPath()
{
    return QStringLiteral("/run/velto/a.dat");
}

QString HelpManager::badLineMessage() { return QStringLiteral("线路数据有误,请重新选择线路"); }
QString HelpManager::unusableAddressMessage() { return QStringLiteral("线路地址不可用,请重新选择线路"); }
QString HelpManager::missingSettingsMessage() { return QStringLiteral("加速配置缺失,请联系客服"); }
QString HelpManager::helperFailedMessage() { return QStringLiteral("加速组件运行失败,请重试"); }
QString HelpManager::authFailedMessage() { return QStringLiteral("线路验证失败,请重新选择线路"); }
QString HelpManager::notUpMessage() { return QStringLiteral("加速通道建立失败,请重试"); }
QString HelpManager::networkSetupFailedMessage() { return QStringLiteral("网络设置失败,请重试"); }
QString HelpManager::timeoutMessage() { return QStringLiteral("加速超时,请重试"); }
QString HelpManager::lostMessage() { return QStringLiteral("加速通道已断开"); }
QString HelpManager::restoreFailedMessage() { return QStringLiteral("恢复网络设置失败"); }
QString HelpManager::tunnelInUseMessage() { return QStringLiteral("加速通道正被本机其他用户使用"); }

// False for a run that did not start, since its exit status says nothing; launch tests that case
// separately.
bool HelpManager::refusedWithoutChange(const HelperRun &run)
{
    // The helper's exit statuses for a command it refused before doing
    // anything: refused input (2) and a caller that is not the client (3).
    return run.started && (run.exitStatus == 2 || run.exitStatus == 3);
}

QString HelpManager::failureMessage(const HelperRun &run)
{
    // The phrase has to match the helper's own wording; any other reason gives the general
    // message.
    if (refusedWithoutChange(run) && run.reason().contains(QLatin1String("in use by another user")))
        return tunnelInUseMessage();
    return helperFailedMessage();
}

HelpManager &HelpManager::shared()
{
    static HelpManager *instance = [] {
        CryptStore &store = Store::shared().cryptStore();
        Dependencies deps;
        deps.helper = std::make_shared<HelperProcess>(installedHelperPath());
        deps.installer = std::make_shared<HelperInstaller>(HelperInstaller::defaultPaths(), store);
        deps.store = &store;
        // The leading :: selects the free function. A plain onMainThread would find the member of
        // that name, which takes no argument.
        return ::onMainThread(new HelpManager(std::move(deps)));
    }();
    return *instance;
}

HelpManager::HelpManager(Dependencies deps, QObject *parent)
    : QObject(parent),
      m_helper(std::move(deps.helper)),
      m_installer(std::move(deps.installer)),
      m_store(deps.store ? *deps.store : Store::shared().cryptStore()),
      m_routedNetworks(deps.routedNetworks ? std::move(deps.routedNetworks) : &HelpManager::systemRoutedNetworks),
      m_machineNetworks(deps.machineNetworks ? std::move(deps.machineNetworks)
                                             : &routerules::RouteRules::machineNetworks),
      m_timings(deps.timings),
      m_authPath(deps.authPath.isEmpty() ? defaultAuthPath() : deps.authPath),
      m_queue(std::make_unique<SerialQueue>())
{
    qRegisterMetaType<VPNStatus>("VPNStatus");
    // Declared before the first read or write of the key model, so that the store knows the key as
    // secret in both.
    m_store.declareSecretKey(myKeyModelKey());
    m_myKeyModel = m_store.object(myKeyModelKey(), KeyModel{});
    m_ovModel = m_store.object(ovModelKey(), OVConfigModel{});
    // A pair lacking either half is replaced as a whole, because a private key fits only its own
    // public key.
    if (m_myKeyModel.privateKey.isEmpty() || m_myKeyModel.publickey.isEmpty()) {
        const auto source = deps.keyPairSource ? deps.keyPairSource : [] { return BtBridge::GetPriAndPubKey(); };
        const auto [privateKey, publicKey] = makeKeyPair(source);
        m_myKeyModel.privateKey = privateKey;
        m_myKeyModel.publickey = publicKey;
        // An empty pair is stored too when the source gave none; the test above then asks the
        // source again at the next construction.
        m_store.setObject(m_myKeyModel, myKeyModelKey());
    }
    setup();
}

HelpManager::~HelpManager()
{
    // The jobs already posted run to their end; no callback reaches this
    // object once the queue and the reader have stopped.
    m_queue.reset();
    // Read only now that the queue is gone: until then a launch job could still be setting the
    // runner.
    if (m_attempt && m_attempt->runner)
        m_attempt->runner->stop();
}

QString HelpManager::path() const
{
    return m_helper ? m_helper->path() : QString();
}

bool HelpManager::hasPendingWork() const
{
    return m_queue->busy();
}

bool HelpManager::onMainThread() const
{
    return QThread::currentThread() == thread();
}

// Splits "private,public". Empty pieces are dropped, so "a," gives one piece, and any number of
// pieces other than two gives an empty pair.
std::pair<QString, QString> HelpManager::makeKeyPair(const std::function<QString()> &source)
{
    const QStringList pieces = (source ? source() : QString()).split(QLatin1Char(','), Qt::SkipEmptyParts);
    if (pieces.size() != 2)
        return {QString(), QString()};
    return {pieces[0], pieces[1]};
}

void HelpManager::setup()
{
    if (m_installer)
        m_installer->setup();
}

// True with an empty text means there are no route lines: no name was given or the file could not
// be opened. False means the name or the content must not be used, and why then holds the reason.
bool HelpManager::readRouteFile(const QString &routeMd5, QString *text, QString *why)
{
    text->clear();
    if (routeMd5.isEmpty())
        return true;
    // The name becomes part of a path, so its form is checked before the path is built.
    if (!RouteFileDownloader::isRouteFileName(routeMd5)) {
        *why = QStringLiteral("the route file name is not 32 hexadecimal digits");
        return false;
    }
    QFile file(RouteFileDownloader::routeFilePath(routeMd5));
    if (!file.open(QIODevice::ReadOnly))
        return true; // no route file: no marker and no route lines
    // One byte more than allowed is asked for: receiving it proves the file too large without
    // reading the rest.
    const QByteArray bytes = file.read(RouteFileDownloader::kMaxBytes + 1);
    if (bytes.size() > RouteFileDownloader::kMaxBytes) {
        *why = QStringLiteral("the route file is too large");
        return false;
    }
    // Stateless makes a character cut off at the end of the bytes count as an error. decode
    // converts lazily, so hasError has a meaning only after the assignment to text.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    *text = decoder.decode(bytes);
    if (decoder.hasError()) {
        // The decoded part is dropped, so a caller that gets false never holds half a route list.
        text->clear();
        *why = QStringLiteral("the route file is not UTF-8 text");
        return false;
    }
    return true;
}

// Collects the destination column of the kernel's route table as dotted quads. When the table
// cannot be opened the set is empty, and launch then deletes no route.
QSet<QString> HelpManager::systemRoutedNetworks()
{
    QSet<QString> out;
    QFile file(QStringLiteral("/proc/net/route"));
    if (!file.open(QIODevice::ReadOnly))
        return out;
    file.readLine(); // header
    while (!file.atEnd()) {
        const QList<QByteArray> fields = file.readLine().simplified().split(' ');
        if (fields.size() < 8)
            continue;
        bool ok = false;
        const quint32 raw = fields[1].toUInt(&ok, 16);
        if (!ok)
            continue;
        in_addr addr{};
        addr.s_addr = raw; // the kernel prints the address as it lies in memory
        char text[INET_ADDRSTRLEN] = {};
        if (inet_ntop(AF_INET, &addr, text, sizeof text))
            out.insert(QString::fromLatin1(text));
    }
    return out;
}

void HelpManager::setStatus(VPNStatus status)
{
    if (m_status.load() == status)
        return;
    // Stored before the signal and the notification, so a listener that asks for the state finds
    // the new one. Setting the same state again is announced to nobody.
    m_status = status;
    logInfo({QStringLiteral("vpn status"), vpnStatusName(status)});
    Q_EMIT vpnStatusChanged(status);
    NotificationCenter::defaultCenter().post(serviceVPNStatusNotification());
}

void HelpManager::setWayModel(const WayModel &way)
{
    if (!onMainThread()) {
        QMetaObject::invokeMethod(this, [this, way] { setWayModel(way); }, Qt::QueuedConnection);
        return;
    }
    m_wayModel = way;
    // The credentials are removed from this JSON copy before it is printed; m_wayModel keeps them
    // for the start.
    nlohmann::json shown = toJson(way);
    shown.erase("password");
    shown.erase("username");
    printLine({QString::fromStdString(shown.dump())});
    QString text;
    QString why;
    // The file can only add the mark, never clear one the line already has. If the file is not
    // there yet, nothing is marked here, and launch reads it again.
    if (readRouteFile(way.route_md5, &text, &why) && OvpnConfigBuilder::marksBlackList(text))
        m_wayModel.is_black = QStringLiteral("1");
}

// Called from another thread, true says only that the call was queued; a refusal then shows in the
// log alone.
bool HelpManager::start()
{
    if (!onMainThread()) {
        QMetaObject::invokeMethod(this, [this] { start(); }, Qt::QueuedConnection);
        return true;
    }
    logInfo({QStringLiteral("开始加速")});
    // Only off admits a start. During disconnecting the undo is still at work, and a new launch
    // would mix its changes with it.
    if (m_status.load() != VPNStatus::off) {
        logInfo({QStringLiteral("start refused: the state is"), vpnStatusName(m_status.load())});
        return false;
    }
    auto attempt = std::make_shared<Attempt>();
    attempt->id = ++m_nextAttempt;
    // The attempt works on its own copy, so a setWayModel during the connection affects only the
    // next start.
    attempt->way = m_wayModel;
    attempt->watcher = std::make_unique<OvpnOutputParser>(m_wayModel.ip);
    attempt->watcher->setLogging(false);
    attempt->black = m_wayModel.is_black == QLatin1String("1");
    m_attempt = attempt;
    m_lastFailure.clear();
    setStatus(VPNStatus::connecting);

    TimeSource &time = TimeSource::current();
    // Both deadlines count from the start, not from each other. At this one routeStep fails the
    // attempt if the output is still incomplete; at the next, onStep fails it if routes and DNS
    // are not in place. Each task zeroes its id first, because it has fired and needs no
    // cancelling.
    attempt->routeTask = time.schedule(m_timings.routeStepMs, this, [this, attempt] {
        attempt->routeTask = 0;
        routeStep(attempt);
    });
    attempt->onTask = time.schedule(m_timings.onStepMs, this, [this, attempt] {
        attempt->onTask = 0;
        onStep(attempt);
    });

    // Read on the main thread and passed by value, so the worker does not go to the settings for
    // them.
    const QString ca = DeploymentSettings::shared().string(SettingKey::OpenVpnCa);
    const QString staticKey = DeploymentSettings::shared().string(SettingKey::OpenVpnTlsAuth);
    m_queue->post([this, attempt, ca, staticKey] { launch(attempt, ca, staticKey); });
    return true;
}

void HelpManager::stop()
{
    if (!onMainThread()) {
        QMetaObject::invokeMethod(this, [this] { stop(); }, Qt::QueuedConnection);
        return;
    }
    logInfo({QStringLiteral("停止加速")});
    const VPNStatus status = m_status.load();
    if (status != VPNStatus::on && status != VPNStatus::connecting)
        return;
    // finishing covers the time in which a failure has begun its teardown but the state has not
    // changed yet.
    if (!m_attempt || m_attempt->finishing)
        return;
    // Cleanup is requested whatever the progress, because only the worker's flags tell what was
    // done. The queue runs ovStop after a launch still in progress, when the flags are settled,
    // and it skips what never happened.
    beginTeardown(m_attempt, true);
}

// Carries a failure from the worker or a runner callback to the main thread. If a stop has begun
// in the meantime, fail drops it there.
void HelpManager::postFailure(const std::shared_ptr<Attempt> &attempt, const QString &message, const QString &detail,
                              bool needsCleanup)
{
    QMetaObject::invokeMethod(
        this, [this, attempt, message, detail, needsCleanup] { fail(attempt, message, detail, needsCleanup); },
        Qt::QueuedConnection);
}

// Background: check the line, build the texts, hand them to the helper and
// start the runner.
void HelpManager::launch(const std::shared_ptr<Attempt> &attempt, const QString &ca, const QString &staticKey)
{
    // A stop can arrive while this job is still waiting in the queue.
    if (attempt->cancelled)
        return;
    QString routeText;
    QString why;
    if (!readRouteFile(attempt->way.route_md5, &routeText, &why)) {
        // Nothing has been changed at this point, so no cleanup is asked for and the state goes
        // straight to off; the same holds for a failed build below.
        postFailure(attempt, badLineMessage(), why, false);
        return;
    }
    // The file may have arrived since setWayModel looked at it. The mark has to be settled before
    // the build reads it, and applyRouteAndDNS relies on it later.
    if (OvpnConfigBuilder::marksBlackList(routeText))
        attempt->black = true;

    OvpnConfigBuilder::Input input;
    input.way = attempt->way;
    input.black = attempt->black;
    input.routeFileText = routeText;
    input.certificateAuthority = ca;
    input.staticKey = staticKey;
    input.authPath = m_authPath;
    // The helper checks the routes against the machine's networks as they
    // are when it gets the configuration: the same list, read now.
    input.machineNetworks = m_machineNetworks();
    const OvpnConfigBuilder::Result built = OvpnConfigBuilder::build(input);
    if (!built.ok) {
        QString message = badLineMessage();
        if (built.fault == OvpnConfigBuilder::Fault::settings)
            message = missingSettingsMessage();
        else if (built.fault == OvpnConfigBuilder::Fault::unusableEntrance)
            message = unusableAddressMessage();
        postFailure(attempt, message, built.error, false);
        return;
    }
    for (const QString &skipped : built.skippedRoutes)
        logInfo({skipped});
    // The text passes through withoutStaticKey before it is logged; the credentials are a separate
    // value of the result and are not logged.
    logInfo({QStringLiteral("加速参数:") + OvpnConfigBuilder::withoutStaticKey(built.config)});

    // Stale routes to the listed networks would keep the runner from adding
    // its own; only routes that exist are removed, never the default route.
    const QSet<QString> routed = m_routedNetworks ? m_routedNetworks() : QSet<QString>();
    QSet<QString> done;
    for (const QString &network : built.routeNetworks) {
        if (attempt->cancelled)
            return;
        // routed was read once before the loop and goes stale with each delete, so done keeps a
        // network listed twice from being deleted twice.
        if (network == QLatin1String("0.0.0.0") || !routed.contains(network) || done.contains(network))
            continue;
        done.insert(network);
        const HelperRun run = m_helper->run({QStringLiteral("runCommand"), QStringLiteral("delete"),
                                             QStringLiteral("-net"), network});
        // A route that could not be removed does not end the launch.
        if (!run.ok())
            logInfo({QStringLiteral("route delete failed"), network, run.reason()});
    }

    if (attempt->cancelled)
        return;
    // Configuration and credentials travel as framed data beside the arguments, since other
    // processes can read an argument list.
    const HelperRun config =
        m_helper->run({QStringLiteral("ovConfig")}, frame(built.config.toUtf8()) + frame(built.credentials));
    // A helper that did not run, or refused the command, changed nothing:
    // there is nothing to stop or remove afterwards.
    attempt->configSent = config.ok() || (config.started && !refusedWithoutChange(config));
    if (!config.ok()) {
        // configSent doubles as the cleanup flag: exit status 2 is a refusal and needs none, while
        // a started run that failed with status 1 may have left files and does.
        postFailure(attempt, failureMessage(config), QStringLiteral("ovConfig: ") + config.reason(),
                    attempt->configSent);
        return;
    }

    // A stop during ovConfig keeps the runner from starting; configSent is set by now, so the
    // queued ovStop still cleans up.
    if (attempt->cancelled)
        return;
    // The attempt owns its runner, so the runner's callbacks hold the attempt
    // weakly: a strong hold would keep both alive for good.
    const std::weak_ptr<Attempt> weak = attempt;
    RunnerSink sink;
    // Appends under the lock and posts only a wake-up. The main thread takes all complete lines
    // present at that moment, so a later wake-up may find nothing left to read.
    sink.output = [this, weak](const QByteArray &bytes) {
        const auto attempt = weak.lock();
        if (!attempt)
            return;
        {
            QMutexLocker lock(&attempt->outputMutex);
            attempt->output.append(bytes);
        }
        QMetaObject::invokeMethod(this, [this, attempt] { runnerOutputArrived(attempt); }, Qt::QueuedConnection);
    };
    // Cleanup is needed here because ovConfig has already succeeded.
    sink.launched = [this, weak](const HelperRun &run) {
        const auto attempt = weak.lock();
        if (attempt && !run.ok())
            postFailure(attempt, failureMessage(run), QStringLiteral("ovStart: ") + run.reason(), true);
    };
    sink.ended = [this, weak] {
        if (const auto attempt = weak.lock())
            QMetaObject::invokeMethod(this, [this, attempt] { runnerEnded(attempt); }, Qt::QueuedConnection);
    };
    attempt->runner = m_helper->startRunner({QStringLiteral("ovStart")}, std::move(sink));
}

void HelpManager::runnerOutputArrived(const std::shared_ptr<Attempt> &attempt)
{
    if (attempt != m_attempt || attempt->finishing)
        return;
    QByteArray lines;
    {
        QMutexLocker lock(&attempt->outputMutex);
        // Only whole lines are taken, which also keeps UTF-8 characters whole. With "ab\ncd" end
        // is 3 and "cd" waits for its newline; without a newline lastIndexOf gives -1, end is 0
        // and nothing is read.
        const qsizetype end = attempt->output.lastIndexOf('\n') + 1;
        if (end > attempt->watched) {
            lines = attempt->output.mid(attempt->watched, end - attempt->watched);
            attempt->watched = end;
        }
    }
    if (lines.isEmpty())
        return;
    OvpnOutputParser &watcher = *attempt->watcher;
    // Parsed after the lock is released, so the runner's next output is not held up. The watcher
    // keeps its findings between calls and needs just the new lines.
    watcher.parseText(QString::fromUtf8(lines));
    if (watcher.found().authFailed) {
        fail(attempt, authFailedMessage(), QStringLiteral("the server refused the line's credentials"));
        return;
    }
    // The flag makes the signal fire once per attempt. A slot may stop the tunnel here; routeStep
    // checks finishing again for that case.
    if (!attempt->reportedUp && watcher.found().runnerUp) {
        attempt->reportedUp = true;
        Q_EMIT runnerReportedUp();
    }
    // The tunnel is up: the route step need not wait for its deadline.
    if (!attempt->routeStepTaken && watcher.found().complete())
        routeStep(attempt);
}

void HelpManager::runnerEnded(const std::shared_ptr<Attempt> &attempt)
{
    // An end brought about by a stop or an earlier failure is expected and must not be reported as
    // a loss.
    if (attempt != m_attempt || attempt->finishing)
        return;
    // Looks at the whole output, including a last line without a newline, which
    // runnerOutputArrived leaves unread.
    if (OvpnOutputParser::reportsAuthFailure(attempt->outputText())) {
        fail(attempt, authFailedMessage(), QStringLiteral("the server refused the line's credentials"));
        return;
    }
    if (m_status.load() == VPNStatus::on)
        fail(attempt, lostMessage(), QStringLiteral("the tunnel runner ended while the tunnel was on"));
    else
        fail(attempt, notUpMessage(), QStringLiteral("the tunnel runner ended before the tunnel was up"));
}

OvpnOutputParser::Found HelpManager::parseOvpnOutput(const QString &text, const QString &entrance)
{
    printLine({QStringLiteral("---------------")});
    printLine({text});
    printLine({QStringLiteral("---------------")});
    OvpnOutputParser parser(entrance);
    parser.parseText(text);
    const OvpnOutputParser::Found &found = parser.found();
    // A value found now replaces the kept one; nothing found keeps it.
    if (!found.gateway.isEmpty())
        m_ovModel.gateway = found.gateway;
    if (!found.tunAddress.isEmpty())
        m_ovModel.ovTunAddress = found.tunAddress;
    if (!found.tunName.isEmpty())
        m_ovModel.ovTunName = found.tunName;
    m_store.setObject(m_ovModel, ovModelKey());
    // Returns what this text alone gave, not the merged model: otherwise a gateway kept from an
    // earlier connection could pass for one found now.
    return found;
}

// Reached from the output as soon as the tunnel is up, or from the deadline, whichever comes
// first. The early path cancels the deadline, and routeStepTaken lets the step act only once.
void HelpManager::routeStep(const std::shared_ptr<Attempt> &attempt)
{
    if (attempt->routeTask)
        TimeSource::current().cancel(std::exchange(attempt->routeTask, 0));
    if (attempt != m_attempt || attempt->finishing || attempt->routeStepTaken)
        return;
    attempt->routeStepTaken = true;
    const QString text = attempt->outputText();
    // A fresh parser reads everything from the beginning, including an unfinished last line that
    // the watcher has not seen.
    const OvpnOutputParser::Found found = parseOvpnOutput(text, attempt->way.ip);
    // Kept for beginTeardown, which needs the interface and the old gateway for the undo.
    attempt->found = found;

    const QString savePath = FileHelper::logDirectory() + QStringLiteral("/saveinfo")
        + QString::number(QDateTime::currentSecsSinceEpoch()) + QStringLiteral(".txt");
    const QByteArray saved = text.toUtf8();
    // Written on a pool thread, so the main thread does not wait for the disk; mode 0600 restricts
    // the file to its owner.
    QThreadPool::globalInstance()->start([savePath, saved] { AtomicFile::write(savePath, saved, 0600); });

    if (found.authFailed) {
        fail(attempt, authFailedMessage(), QStringLiteral("the server refused the line's credentials"));
        return;
    }
    if (!found.complete()) {
        // The missing parts are named for the log; the user sees only the general message.
        QStringList missing;
        if (!found.runnerUp)
            missing << QStringLiteral("completion");
        if (found.tunName.isEmpty())
            missing << QStringLiteral("interface");
        if (found.tunAddress.isEmpty())
            missing << QStringLiteral("address");
        if (found.gateway.isEmpty())
            missing << QStringLiteral("gateway");
        fail(attempt, notUpMessage(),
             QStringLiteral("the runner's output lacks: ") + missing.join(QStringLiteral(", ")));
        return;
    }
    // The queue is serial, so this job begins after launch has returned, with its runner already
    // stored in the attempt.
    m_queue->post([this, attempt, found] { applyRouteAndDNS(attempt, found); });
}

// Background: the default route of a black-list line into the tunnel, then DNS.
void HelpManager::applyRouteAndDNS(const std::shared_ptr<Attempt> &attempt, const OvpnOutputParser::Found &found)
{
    if (attempt->cancelled)
        return;
    if (attempt->black) {
        // Set before the helper runs, so that even a failed or half-done change makes ovStop
        // restore the default route.
        attempt->routeChanged = true;
        const HelperRun removed = m_helper->run({QStringLiteral("runCommand"), QStringLiteral("delete"),
                                                 QStringLiteral("-net"), QStringLiteral("0.0.0.0")});
        if (!removed.ok()) {
            postFailure(attempt, networkSetupFailedMessage(), QStringLiteral("default route delete: ") + removed.reason(),
                        true);
            return;
        }
        // Between the delete and this add the old default route is gone. A failure here therefore
        // has to go through the cleanup, which puts the old gateway back.
        const HelperRun added = m_helper->run({QStringLiteral("runCommand"), QStringLiteral("add"), QStringLiteral("-net"),
                                               QStringLiteral("0.0.0.0"), found.tunAddress, QStringLiteral("0.0.0.0")});
        if (!added.ok()) {
            postFailure(attempt, networkSetupFailedMessage(), QStringLiteral("default route add: ") + added.reason(),
                        true);
            return;
        }
    }
    // A stop during the route change is honoured before DNS is touched; ovStop then finds
    // routeChanged set and dnsSet still false.
    if (attempt->cancelled)
        return;
    // Set ahead of the run, as routeChanged is: a setDNS that fails partway is still undone by
    // deleteDNS.
    attempt->dnsSet = true;
    const HelperRun dns = m_helper->run({QStringLiteral("setDNS")});
    if (!dns.ok()) {
        postFailure(attempt, networkSetupFailedMessage(), QStringLiteral("setDNS: ") + dns.reason(), true);
        return;
    }
    QMetaObject::invokeMethod(this, [this, attempt] { applied(attempt); }, Qt::QueuedConnection);
}

void HelpManager::applied(const std::shared_ptr<Attempt> &attempt)
{
    if (attempt != m_attempt || attempt->finishing)
        return;
    attempt->isApplied = true;
    // A slot may stop the tunnel here, which is why onStep tests finishing and the state again.
    Q_EMIT networkSwitched();
    // Routes and DNS are in place: on now, without waiting for the deadline.
    onStep(attempt);
}

// Serves both the success path from applied and the deadline; isApplied tells the two apart. The
// connecting test makes a further call harmless once the tunnel is on.
void HelpManager::onStep(const std::shared_ptr<Attempt> &attempt)
{
    if (attempt->onTask)
        TimeSource::current().cancel(std::exchange(attempt->onTask, 0));
    if (attempt != m_attempt || attempt->finishing || m_status.load() != VPNStatus::connecting)
        return;
    if (!attempt->isApplied) {
        fail(attempt, timeoutMessage(), QStringLiteral("the tunnel was not up with routes and DNS in time"));
        return;
    }
    setStatus(VPNStatus::on);
}

void HelpManager::fail(const std::shared_ptr<Attempt> &attempt, const QString &message, const QString &detail,
                       bool needsCleanup)
{
    // The first failure wins: a later one for the same attempt, such as the runner's end after
    // refused credentials, finds finishing set and is dropped.
    if (attempt != m_attempt || attempt->finishing)
        return;
    logInfo({QStringLiteral("加速失败"), detail});
    m_lastFailure = message;
    Q_EMIT connectFailed(message);
    beginTeardown(attempt, needsCleanup);
}

void HelpManager::beginTeardown(const std::shared_ptr<Attempt> &attempt, bool needsCleanup)
{
    // finishing holds back the main-thread steps, and cancelled stops the worker at its next
    // check. Both are set before anything else, so no new step begins during the undo.
    attempt->finishing = true;
    attempt->cancelled = true;
    TimeSource &time = TimeSource::current();
    if (attempt->routeTask)
        time.cancel(std::exchange(attempt->routeTask, 0));
    if (attempt->onTask)
        time.cancel(std::exchange(attempt->onTask, 0));
    if (!needsCleanup) {
        // Released before off is announced: a listener may call start at once, and a reset after
        // that would drop the new attempt.
        m_attempt.reset();
        setStatus(VPNStatus::off);
        return;
    }
    setStatus(VPNStatus::disconnecting);

    // What the undo needs to know from the runner's output: the interface and
    // the old gateway (found at the route step, or in what has arrived so far).
    OvpnOutputParser::Found found = attempt->found;
    if (found.tunName.isEmpty() || found.gateway.isEmpty()) {
        OvpnOutputParser parser(attempt->way.ip);
        parser.parseText(attempt->outputText());
        // Each value is filled in only where it is missing, so what the route step found stays.
        if (found.tunName.isEmpty())
            found.tunName = parser.found().tunName;
        if (found.gateway.isEmpty())
            found.gateway = parser.found().gateway;
    }
    const QString tunName = found.tunName;
    const QString gateway = found.gateway;
    // found belongs to the main thread, so the job gets the two texts as copies.
    m_queue->post([this, attempt, tunName, gateway] { ovStop(attempt, tunName, gateway); });
}

// Background: undo what was done, in reverse: the runner and its interface,
// the default route, the DNS servers.
void HelpManager::ovStop(const std::shared_ptr<Attempt> &attempt, const QString &tunName, const QString &gateway)
{
    // Every applicable step runs even when an earlier one failed, so one problem does not leave
    // the other changes in place; the reasons are gathered for tornDown.
    QStringList problems;
    if (attempt->configSent) {
        const HelperRun stopped = m_helper->run({QStringLiteral("ovStop"), tunName, QStringLiteral("down")});
        if (!stopped.ok())
            problems << QStringLiteral("ovStop: ") + stopped.reason();
    }
    // The helper is asked first; the client's own handle on the runner is then stopped whatever
    // the helper answered.
    if (attempt->runner)
        attempt->runner->stop();
    if (attempt->routeChanged) {
        // The default route now in place is removed first, then one through the gateway that the
        // runner's output named is added.
        const HelperRun removed =
            m_helper->run({QStringLiteral("runCommand"), QStringLiteral("delete"), QStringLiteral("0.0.0.0")});
        if (!removed.ok())
            problems << QStringLiteral("default route delete: ") + removed.reason();
        const HelperRun restored =
            m_helper->run({QStringLiteral("runCommand"), QStringLiteral("add"), QStringLiteral("default"), gateway});
        if (!restored.ok())
            problems << QStringLiteral("default route restore: ") + restored.reason();
    }
    if (attempt->dnsSet) {
        const HelperRun dns = m_helper->run({QStringLiteral("deleteDNS")});
        if (!dns.ok())
            problems << QStringLiteral("deleteDNS: ") + dns.reason();
    }
    QMetaObject::invokeMethod(this, [this, attempt, problems] { tornDown(attempt, problems); }, Qt::QueuedConnection);
}

void HelpManager::tornDown(const std::shared_ptr<Attempt> &attempt, const QStringList &problems)
{
    // Released before the state turns to off, since only that state lets a listener start the next
    // attempt.
    if (attempt == m_attempt)
        m_attempt.reset();
    if (!problems.isEmpty()) {
        logInfo({QStringLiteral("stop incomplete"), problems.join(QStringLiteral("; "))});
        // Replaces the message of the failure that led here, because unrestored network settings
        // concern the user more. The state still becomes off, so a new start is possible.
        m_lastFailure = restoreFailedMessage();
        Q_EMIT connectFailed(restoreFailedMessage());
    }
    setStatus(VPNStatus::off);
}
