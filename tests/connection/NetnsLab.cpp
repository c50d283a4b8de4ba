/*
 * Builds a small network out of three Linux network namespaces, where a client reaches a service
 * through a router, and runs an OpenVPN server on the service side. create() lays the links,
 * makeCertificates() fills a folder with keys, and startServer() needs both, with the same folder.
 * Names carry the test's process id, which lets sweepStale() recognise what dead runs left behind.
 * cleanup() undoes it all and is also called by the destructor.
 */
#include "NetnsLab.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <thread>
#include <unistd.h>

#include "HelperProcess.h"
#include "TestEnv.h"

namespace {

QString ipTool()
{
    return QFile::exists(QStringLiteral("/usr/sbin/ip")) ? QStringLiteral("/usr/sbin/ip") : QStringLiteral("/bin/ip");
}

// Turns a failed command into a message such as "netns add vt4321c: " plus its reason. On success
// why is left alone.
bool step(const HelperRun &r, const QString &what, QString *why)
{
    if (r.ok())
        return true;
    *why = what + QStringLiteral(": ") + r.reason();
    return false;
}

void writeText(const QString &path, const QByteArray &text, QFile::Permissions permissions)
{
    QFile f(path);
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write(text);
    f.close();
    f.setPermissions(permissions);
}

QByteArray readText(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Asks with SIGTERM, waits up to 40 rounds of 50 ms, about 2 seconds, then sends SIGKILL. An empty
// list returns in the first round.
void killAll(const QList<int> &pids)
{
    for (int pid : pids)
        ::kill(pid, SIGTERM);
    for (int round = 0; round < 40; ++round) {
        bool alive = false;
        // Signal 0 only tests whether the pid exists, and it also succeeds for a zombie. The state
        // letter follows the bracketed command name in the stat file, so ") Z " marks a process
        // that has ended but was not yet collected.
        for (int pid : pids)
            alive |= ::kill(pid, 0) == 0 && !readText(QStringLiteral("/proc/%1/stat").arg(pid)).contains(") Z ");
        if (!alive)
            return;
        QThread::msleep(50);
    }
    for (int pid : pids)
        ::kill(pid, SIGKILL);
}

} // namespace

NetnsLab::NetnsLab(QString tag) : m_tag(std::move(tag)) {}

NetnsLab::~NetnsLab()
{
    cleanup();
}

QString NetnsLab::tagForThisProcess()
{
    // sweepStale() reads the pid back out of this form, so the two must change together. Linux
    // limits interface names to 15 characters; a seven-digit pid with "c0" added makes 11.
    return QStringLiteral("vt%1").arg(::getpid());
}

// argv needs at least the program, as front() is taken unchecked.
HelperRun NetnsLab::run(const QStringList &argv)
{
    return HelperProcess::runTask(argv.front(), argv.mid(1));
}

HelperRun NetnsLab::inNamespace(const QString &ns, const QStringList &argv) const
{
    return run(QStringList{ipTool(), QStringLiteral("netns"), QStringLiteral("exec"), ns} + argv);
}

// Works from the tag alone, so it can clear another process's run. Results of the ip commands are
// ignored, since a run that stopped halfway may lack some of the namespaces.
void NetnsLab::removeRun(const QString &tag)
{
    for (const QString &suffix : {QStringLiteral("c"), QStringLiteral("r"), QStringLiteral("s")}) {
        const QString ns = tag + suffix;
        const HelperRun pids = run({ipTool(), QStringLiteral("netns"), QStringLiteral("pids"), ns});
        QList<int> list;
        for (const QString &p : pids.output)
            if (p.toInt() > 0)
                list << p.toInt();
        // Processes go first: deleting a namespace only removes its name, and the network lives on
        // while a process is inside.
        killAll(list);
        run({ipTool(), QStringLiteral("netns"), QStringLiteral("delete"), ns});
        QDir(QStringLiteral("/etc/netns/") + ns).removeRecursively();
    }
    QDir(QStringLiteral("/run/velto-e2e-") + tag).removeRecursively();
}

void NetnsLab::sweepStale()
{
    // For "vt4321c" the first capture is the tag vt4321 and the second the pid 4321. If /proc/4321
    // exists the run is left alone.
    static const QRegularExpression name(QStringLiteral("^(vt(\\d+))[crs]$"));
    QSet<QString> tags;
    for (const QString &line : run({ipTool(), QStringLiteral("netns"), QStringLiteral("list")}).output) {
        // A list line can carry an id after the name, as in "vt4321c (id: 0)", so only the first
        // word is matched.
        const auto m = name.match(line.section(QLatin1Char(' '), 0, 0));
        if (m.hasMatch() && !QFile::exists(QStringLiteral("/proc/") + m.captured(2)))
            tags.insert(m.captured(1));
    }
    // Finds runs whose namespaces are gone but whose folder under /run remains. The set keeps a
    // tag found several times from being removed more than once.
    for (const QString &entry : QDir(QStringLiteral("/run")).entryList({QStringLiteral("velto-e2e-vt*")}, QDir::Dirs)) {
        const QString tag = entry.mid(QStringLiteral("velto-e2e-").size());
        if (!QFile::exists(QStringLiteral("/proc/") + tag.mid(2)))
            tags.insert(tag);
    }
    for (const QString &tag : tags)
        removeRun(tag);
}

bool NetnsLab::create(QString *why)
{
    // Set before the first command, so cleanup() also removes a network that was only partly
    // built.
    m_created = true;
    const QString ip = ipTool();
    const QString c = client(), r = router(), s = service();
    for (const QString &ns : {c, r, s})
        if (!step(run({ip, QStringLiteral("netns"), QStringLiteral("add"), ns}), QStringLiteral("netns add ") + ns, why))
            return false;
    const QString c0 = m_tag + QStringLiteral("c0"), r0 = m_tag + QStringLiteral("r0"), r1 = m_tag + QStringLiteral("r1"),
                  s0 = m_tag + QStringLiteral("s0");
    const QList<QStringList> commands = {
        {ip, "link", "add", c0, "netns", c, "type", "veth", "peer", "name", r0, "netns", r},
        {ip, "link", "add", r1, "netns", r, "type", "veth", "peer", "name", s0, "netns", s},
        {ip, "-n", c, "addr", "add", "192.0.2.2/24", "dev", c0},
        {ip, "-n", r, "addr", "add", "192.0.2.1/24", "dev", r0},
        {ip, "-n", r, "addr", "add", "198.51.100.1/24", "dev", r1},
        {ip, "-n", s, "addr", "add", "198.51.100.10/24", "dev", s0},
        {ip, "-n", s, "addr", "add", "198.51.100.20/32", "dev", "lo"},
        {ip, "-n", c, "link", "set", "lo", "up"},
        {ip, "-n", r, "link", "set", "lo", "up"},
        {ip, "-n", s, "link", "set", "lo", "up"},
        {ip, "-n", c, "link", "set", c0, "up"},
        {ip, "-n", r, "link", "set", r0, "up"},
        {ip, "-n", r, "link", "set", r1, "up"},
        {ip, "-n", s, "link", "set", s0, "up"},
        {ip, "netns", "exec", r, "/sbin/sysctl", "-qw", "net.ipv4.ip_forward=1"},
        {ip, "-n", c, "route", "add", "default", "via", "192.0.2.1"},
        {ip, "-n", s, "route", "add", "default", "via", "198.51.100.1"},
    };
    for (const QStringList &cmd : commands)
        if (!step(run(cmd), cmd.mid(1).join(QLatin1Char(' ')), why))
            return false;
    // "ip netns exec" mounts the files of this folder over those in /etc, giving the client its
    // own DNS settings while the host's stay untouched.
    QDir().mkpath(QStringLiteral("/etc/netns/") + c);
    writeText(clientResolvConf(), kNamespaceDns, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
    return true;
}

bool NetnsLab::makeCertificates(const QString &folder, QString *why)
{
    QDir().mkpath(folder);
    const QString ssl = QStringLiteral("/usr/bin/openssl");
    writeText(folder + QStringLiteral("/server.ext"),
              "basicConstraints=CA:FALSE\nkeyUsage=digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\n",
              QFile::ReadOwner | QFile::WriteOwner);
    // Each step uses files of the earlier ones: the CA, then the server's key and request, then
    // the certificate signed by that CA. "-nodes" leaves the keys without a passphrase, so the
    // server can start unattended.
    const QList<QStringList> commands = {
        {ssl, "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", folder + "/ca.key", "-out", folder + "/ca.crt",
         "-days", "2", "-subj", "/CN=Velto E2E CA"},
        {ssl, "req", "-newkey", "rsa:2048", "-nodes", "-keyout", folder + "/server.key", "-out", folder + "/server.csr",
         "-subj", "/CN=velto-e2e-server"},
        {ssl, "x509", "-req", "-in", folder + "/server.csr", "-CA", folder + "/ca.crt", "-CAkey", folder + "/ca.key",
         "-CAcreateserial", "-out", folder + "/server.crt", "-days", "2", "-extfile", folder + "/server.ext"},
        {"/usr/sbin/openvpn", "--genkey", "secret", folder + "/ta.key"},
    };
    for (const QStringList &cmd : commands)
        if (!step(run(cmd), cmd.mid(1, 2).join(QLatin1Char(' ')), why))
            return false;
    m_caPem = QString::fromUtf8(readText(folder + QStringLiteral("/ca.crt")));
    m_staticKey = QString::fromUtf8(readText(folder + QStringLiteral("/ta.key")));
    return !m_caPem.isEmpty() && !m_staticKey.isEmpty();
}

bool NetnsLab::startServer(const QString &folder, const QString &user, const QString &password, const QString &topology,
                           QString *why)
{
    const QString check = folder + QStringLiteral("/check.sh");
    writeText(check,
              QStringLiteral("#!/bin/sh\nu=$(sed -n 1p \"$1\")\np=$(sed -n 2p \"$1\")\n[ \"$u\" = '%1' ] && [ \"$p\" = '%2' ]\n")
                  .arg(user, password)
                  .toUtf8(),
              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QString log = folder + QStringLiteral("/server.log");
    m_server = std::make_unique<QProcess>();
    m_server->setProcessChannelMode(QProcess::MergedChannels);
    // Output is thrown away so that no pipe has to be read; the server writes to its log file
    // instead.
    m_server->setStandardOutputFile(QProcess::nullDevice());
    QStringList arguments = {QStringLiteral("netns"), QStringLiteral("exec"), service(), QStringLiteral("/usr/sbin/openvpn"),
                             "--dev", "tun", "--proto", "udp", "--port", "1194", "--local", kEntrance,
                             "--server", "10.8.0.0", "255.255.255.0"};
    // Without a value the option is left out and OpenVPN's own default applies.
    if (!topology.isEmpty())
        arguments << QStringLiteral("--topology") << topology;
    // Clients show no certificate, so the password script alone decides, and script security 2 is
    // what allows it to run. The 0 after ta.key is the key direction; the client has to use 1.
    arguments << QStringList{"--ca", folder + "/ca.crt", "--cert", folder + "/server.crt", "--key", folder + "/server.key",
                             "--dh", "none", "--tls-auth", folder + "/ta.key", "0", "--verify-client-cert", "none",
                             "--script-security", "2", "--auth-user-pass-verify", check, "via-file",
                             "--username-as-common-name", "--keepalive", "2", "10", "--verb", "3", "--log", log};
    m_server->start(ipTool(), arguments);
    if (!m_server->waitForStarted(5000)) {
        *why = QStringLiteral("openvpn server did not start");
        return false;
    }
    // A started process is not yet a listening server, so the log is polled for the line OpenVPN
    // writes when set up. On a timeout the last 800 bytes go into the message.
    if (!testenv::waitUntil([&] { return readText(log).contains("Initialization Sequence Completed"); }, 10000)) {
        *why = QStringLiteral("openvpn server not ready: ") + QString::fromUtf8(readText(log).right(800));
        return false;
    }
    return true;
}

void NetnsLab::inService(const std::function<void()> &fn) const
{
    const QByteArray path = (QStringLiteral("/var/run/netns/") + service()).toLocal8Bit();
    // setns() moves only the calling thread, so a thread of its own keeps the rest of the program
    // in its network. Sockets that fn opens belong to the service namespace. If that cannot be
    // entered, fn is not called.
    std::thread t([&] {
        const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0 || ::setns(fd, CLONE_NEWNET) != 0) {
            if (fd >= 0)
                ::close(fd);
            return;
        }
        ::close(fd);
        fn();
    });
    // Waiting here makes the call synchronous and keeps the captured references valid.
    t.join();
}

void NetnsLab::cleanup()
{
    if (m_server) {
        if (m_server->state() != QProcess::NotRunning) {
            // "ip netns exec" replaces itself with openvpn, so the signal reaches the server
            // directly. It has 3 seconds to leave before it is killed.
            m_server->terminate();
            if (!m_server->waitForFinished(3000)) {
                m_server->kill();
                m_server->waitForFinished(2000);
            }
        }
        m_server.reset();
    }
    if (m_created) {
        removeRun(m_tag);
        // With this cleared and m_server reset, a second call, such as the destructor's, does
        // nothing.
        m_created = false;
    }
}
