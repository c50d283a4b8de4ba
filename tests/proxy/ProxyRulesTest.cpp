// The PAC script and ACL files made from the rule lists, the system-proxy
// tool's command line, and the small readers (ping line, rates, versions).

#include "ProxyTestSupport.h"
#include "ProxyTextOracles.h"

#include <QFile>
#include <QJSEngine>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpSocket>

#include <random>

#include "ModuleLoader.h"
#include "NetWorkMonitor.h"
#include "PACUtils.h"
#include "PingServers.h"
#include "ProxyConfCommand.h"
#include "ProxyConfHelper.h"
#include "ProxyPaths.h"
#include "ProxyTexts.h"
#include "VersionChecker.h"

namespace {

// A missing file reads as an empty string, the same as an empty file; tests that care about the
// difference ask QFile::exists.
QString readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Replaces the whole content and makes no folders, so the folder must exist already. A failed open
// marks the test as failed but returns to the caller, which goes on.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

class PacRules : public ProxyFixture
{
};

// Runs the generated script in a JavaScript engine and asks it as a browser would, so the rules
// are judged by the answers they give and not by the text of the script.
TEST_F(PacRules, TheGeneratedPacSendsListedDomainsToTheSocksProxyOnly)
{
    ProxySettings::shared().setSocks5ListenPort(1186);
    // A first generation before any rule file is written, since writeFile needs the rules folder
    // to be there. The second one, below, picks up the rules written in between.
    ASSERT_TRUE(GeneratePACFile());
    // The downloaded list is base64 as a whole, while the user's own rules in the next file are
    // plain text.
    writeFile(PACRules::gfwListFile(), QByteArray("[AutoProxy]\n! comment\n||blocked.example\n|http://prefix.example/\n"
                                                  "@@||ok.blocked.example\n/^https?:\\/\\/re\\.example\\//\n")
                                           .toBase64(QByteArray::Base64Encoding) + "\n");
    writeFile(PACRules::userRuleFile(), "||mine.example\n@@||direct.mine.example\n");
    ASSERT_TRUE(GeneratePACFile());
    const QString pac = readFile(PACRules::pacFile());
    EXPECT_FALSE(pac.contains(QLatin1String("__RULES__")));
    // The port stands once in the SOCKS5 entry and once in the SOCKS entry of the proxy answer,
    // and nowhere else in the script.
    EXPECT_EQ(pac.count(QStringLiteral("1186")), 2);

    QJSEngine engine;
    // Evaluating the script defines its functions on the global object, from which FindProxyForURL
    // is then taken. A syntax error would show up here as an error value.
    const QJSValue loaded = engine.evaluate(pac);
    ASSERT_FALSE(loaded.isError()) << loaded.toString().toStdString();
    const QJSValue find = engine.globalObject().property(QStringLiteral("FindProxyForURL"));
    ASSERT_TRUE(find.isCallable());
    const QString proxy = QStringLiteral("SOCKS5 127.0.0.1:1186; SOCKS 127.0.0.1:1186; DIRECT");
    struct Row
    {
        const char *url;
        const char *host;
        bool proxied;
    };
    const Row rows[] = {
        {"https://blocked.example/", "blocked.example", true},
        {"https://www.blocked.example/a", "www.blocked.example", true},
        {"https://ok.blocked.example/", "ok.blocked.example", false},
        {"http://prefix.example/x", "prefix.example", true},
        {"https://prefix.example/x", "prefix.example", false},
        {"https://re.example/", "re.example", true},
        {"https://mine.example/", "mine.example", true},
        {"https://direct.mine.example/", "direct.mine.example", false},
        {"https://notblocked.example/", "notblocked.example", false},
        {"https://example.org/", "example.org", false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.url);
        const QJSValue answer = find.call({QString::fromUtf8(row.url), QString::fromUtf8(row.host)});
        EXPECT_EQ(answer.toString(), row.proxied ? proxy : QStringLiteral("DIRECT"));
    }
}

// "||" rules end up in gfwlist.acl and "@@||" rules in chn.acl, as regular expressions. The
// comment and the plain.example line reach neither end of file.
TEST_F(PacRules, UserRulesReachTheAclFilesOnceEach)
{
    ASSERT_TRUE(GeneratePACFile());
    writeFile(PACRules::userRuleFile(), "||mine.example\n||*.wild.example\n@@||home.example\n! c\nplain.example\n");
    ASSERT_TRUE(GeneratePACFile());
    const QString gfw = readFile(ProxyPaths::rulesFolder() + "gfwlist.acl");
    const QString white = readFile(ProxyPaths::rulesFolder() + "chn.acl");
    // The leading "*." of a rule turns into an optional prefix, so ||*.wild.example matches
    // wild.example itself as well as names below it.
    EXPECT_TRUE(gfw.endsWith(QStringLiteral("mine\\.example$\n^(.*\\.)?wild\\.example$\n"))) << gfw.toStdString();
    EXPECT_TRUE(white.endsWith(QStringLiteral("home\\.example$\n"))) << white.toStdString();
    // Generating again starts from files that already hold these lines. Nothing may be appended a
    // second time, or the files would grow with each run.
    ASSERT_TRUE(GeneratePACFile());
    EXPECT_EQ(readFile(ProxyPaths::rulesFolder() + "gfwlist.acl"), gfw);
    EXPECT_EQ(readFile(ProxyPaths::rulesFolder() + "chn.acl"), white);
    // The exception mark is dropped and the dot escaped, while the "||" stays at this stage.
    EXPECT_EQ(PACRules::aclPattern(QStringLiteral("@@||a.b")), QStringLiteral("||a\\.b"));
    // Empty lines, "!" comments and "[" headers are dropped. The rest is passed on untouched,
    // including a leading space.
    EXPECT_EQ(PACRules::ruleLines({"", "!x", "[h]", " ||s"}), QStringList{" ||s"});
}

// User rules reach the ACL files as searching the whole file for each
// rule's pattern puts them there, the lines appended before included: rows
// of what files and rules may hold, random ones, and the regeneration itself.
TEST_F(PacRules, AclLinesAreWhatSearchingTheWholeFileForEachRuleGives)
{
    struct Row
    {
        const char *name;
        QString white, gfw;
        QStringList rules;
    };
    // One character outside the BMP takes two UTF-16 units in a QString, which matters to code
    // that compares or indexes unit by unit.
    const QString rocket = QString::fromUcs4(U"\U0001F680");
    // Rows hold input alone, since the expected text comes from the oracle. They aim at spots
    // where a faster lookup could differ from a search through the whole file: a pattern contained
    // in a longer one, one that spans a line end, a last line without a break.
    const Row rows[] = {
        {"a pattern the file has", "[bypass_all]\n", "x\\.example$\n", {"||x.example", "@@||x.example"}},
        {"a rule twice", "", "", {"||a.b", "@@||a.b", "||a.b", "@@||a.b"}},
        {"one pattern inside one appended before", "", "", {"||ab.example", "||b.example", "||*.ab.example", "||ab"}},
        {"a pattern across an appended line's end", "", "", {"||a$", "||$", "||a$$", "||$\nx"}},
        {"a file without its last line break", "[proxy_all]", "[bypass_all]", {"@@||h.example", "||g.example"}},
        {"comments, headers and other rules", "", "", {"! c", "[h]", "plain.example", " ||s", "||", "@@"}},
        {"characters outside the BMP", rocket + "\n", "", {"@@||" + rocket, "||" + rocket + ".example", "@@||x" + rocket}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // Both functions append in place, so each gets its own copies of the same starting texts.
        QString white = row.white, gfw = row.gfw, whiteAlone = row.white, gfwAlone = row.gfw;
        PACRules::appendAclLines(white, gfw, row.rules);
        oracle::appendAclLinesOneByOne(whiteAlone, gfwAlone, row.rules);
        EXPECT_EQ(white, whiteAlone);
        EXPECT_EQ(gfw, gfwAlone);
    }

    // The seed is fixed and mt19937 gives the same numbers everywhere, so a failing round can be
    // repeated.
    std::mt19937 random(46);
    // A small alphabet of pattern and rule characters makes repeats and overlaps likely. The
    // rocket adds two units, drawn one at a time, so the texts also contain halves of a surrogate
    // pair.
    const QString alphabet = QStringLiteral("ab.$*|@\n") + rocket;
    // The length is 0 to most - 1: someText(40) gives at most 39 units, and empty texts occur too.
    auto someText = [&](int most) {
        QString text;
        for (int i = int(random() % most); i > 0; --i)
            text += alphabet.at(qsizetype(random() % alphabet.size()));
        return text;
    };
    for (int n = 0; n < 400; ++n) {
        QString white = someText(40), gfw = someText(40);
        QStringList rules;
        // Up to 29 rules, each one of four prefixes followed by 0 to 7 random units; the empty
        // prefix gives lines that may or may not look like rules.
        for (int i = int(random() % 30); i > 0; --i)
            rules << QStringList{"||", "@@||", "@@", ""}.at(int(random() % 4)) + someText(8);
        QString whiteAlone = white, gfwAlone = gfw;
        PACRules::appendAclLines(white, gfw, rules);
        oracle::appendAclLinesOneByOne(whiteAlone, gfwAlone, rules);
        // Stops at the first difference, since later rounds would add noise, and prints the rules
        // that led to it.
        ASSERT_EQ(white, whiteAlone) << rules.join(" | ").toStdString();
        ASSERT_EQ(gfw, gfwAlone) << rules.join(" | ").toStdString();
    }

    // Regenerating with a few thousand rules over the files as they are.
    ASSERT_TRUE(GeneratePACFile());
    // 3000 rounds add 6000 lines but just 1700 different "n" rules and 900 different "d" rules:
    // round 1700 gives n0 again, round 900 gives d0. Most of the work is thus in spotting repeats.
    QStringList rules;
    for (int i = 0; i < 3000; ++i)
        rules << QStringLiteral("||*.n%1.example").arg(i % 1700) << QStringLiteral("@@||d%1.example").arg(i % 900);
    // Read before the regeneration, so that the oracle starts from the very texts GeneratePACFile
    // is about to extend.
    QString white = readFile(ProxyPaths::rulesFolder() + "chn.acl"), gfw = readFile(ProxyPaths::rulesFolder() + "gfwlist.acl");
    oracle::appendAclLinesOneByOne(white, gfw, rules);
    writeFile(PACRules::userRuleFile(), rules.join(QLatin1Char('\n')).toUtf8());
    ASSERT_TRUE(GeneratePACFile());
    EXPECT_EQ(readFile(ProxyPaths::rulesFolder() + "chn.acl"), white);
    EXPECT_EQ(readFile(ProxyPaths::rulesFolder() + "gfwlist.acl"), gfw);
}

// The PAC file is removed before each refresh, so its return, or absence, tells whether a
// generation took place.
TEST_F(PacRules, RefreshRegeneratesOnlyWhenThePortChangesOrFilesAreMissing)
{
    ProxySettings::shared().setSocks5ListenPort(1086);
    RefreshPACFile();
    const QString pac = PACRules::pacFile();
    ASSERT_TRUE(QFile::exists(pac));
    // A missing PAC file by itself does not bring a new generation.
    QFile::remove(pac);
    RefreshPACFile();
    EXPECT_FALSE(QFile::exists(pac));
    // Nor does the loss of chn.acl. Once backchn.acl is removed as well, the refresh writes the
    // PAC file again.
    QFile::remove(ProxyPaths::rulesFolder() + "chn.acl");
    RefreshPACFile();
    EXPECT_FALSE(QFile::exists(pac));
    QFile::remove(ProxyPaths::rulesFolder() + "backchn.acl");
    RefreshPACFile();
    EXPECT_TRUE(QFile::exists(pac));
    // From here the port alone differs from that of the last generation. The new file must carry
    // 1087, so the changed port reaches the script too.
    ProxySettings::shared().setSocks5ListenPort(1087);
    QFile::remove(pac);
    RefreshPACFile();
    EXPECT_TRUE(readFile(pac).contains(QLatin1String("1087")));
}

// One request over a socket of its own, with the Host header given as is;
// the status of the answer (0 when there is none).
int pacStatus(quint16 port, const QByteArray &path, const QByteArray &host)
{
    // Uses blocking socket calls and runs no event loop, so the PAC server has to answer without
    // help from this thread; if it needed this thread's loop, the reads would time out and the
    // status would be 0.
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(5000))
        return 0;
    QByteArray request = "GET " + path + " HTTP/1.1\r\n";
    // A null host leaves the header out, while an empty one sends "Host: " with no value. The
    // table below has a row for both.
    if (!host.isNull())
        request += "Host: " + host + "\r\n";
    // Asks the server to close after its answer, which ends the read loop at once instead of after
    // a 5 second wait.
    socket.write(request + "Connection: close\r\n\r\n");
    QByteArray answer;
    while (socket.waitForReadyRead(5000))
        answer += socket.readAll();
    // "HTTP/1.1 200 OK" splits into three parts and the second gives 200. An empty answer has no
    // second part and gives 0.
    const QList<QByteArray> statusLine = answer.left(answer.indexOf('\r')).split(' ');
    return statusLine.size() > 1 ? statusLine.at(1).toInt() : 0;
}

TEST_F(PacRules, ThePacServerAnswersItsExactPathToLoopbackHostsOnly)
{
    // No PAC file is generated in this test, so the folder has to be made by hand before my.pac is
    // written.
    ASSERT_TRUE(QDir().mkpath(ProxyPaths::rulesFolder()));
    writeFile(ProxyPaths::rulesFolder() + "my.pac", "function FindProxyForURL(url, host) { return \"DIRECT\"; }");
    const int port = freePort();
    ProxySettings::shared().setPacServerListenPort(port);
    ASSERT_EQ(ProxyConfHelper::startPACServer("my.pac"), QStringLiteral("http://127.0.0.1:%1/my.pac").arg(port));
    // Served by the PAC-server module, loaded with the first server.
    EXPECT_TRUE(ModuleLoader::isLoaded(QStringLiteral("velto_pacserver")));
    const QByteArray at = ":" + QByteArray::number(port);
    struct Row
    {
        QByteArray path;
        QByteArray host;
        int status;
    };
    const Row rows[] = {
        {"/my.pac", "127.0.0.1" + at, 200},
        {"/my.pac", "127.0.0.1", 200},
        {"/my.pac", "localhost" + at, 200},
        {"/my.pac", "LOCALHOST", 200},
        {"/my.pac", "[::1]" + at, 200},
        {"/my.pac?x=1", "127.0.0.1" + at, 200},
        {"/myXpac", "127.0.0.1" + at, 404},
        {"/my.pac/", "127.0.0.1" + at, 404},
        {"/my.pacx", "127.0.0.1" + at, 404},
        {"/x/my.pac", "127.0.0.1" + at, 404},
        {"/", "127.0.0.1" + at, 404},
        {"/my.pac", "evil.example" + at, 403},
        {"/my.pac", "127.0.0.1.evil.example", 403},
        {"/my.pac", "localhost.evil.example", 403},
        {"/my.pac", "10.0.0.1" + at, 403},
        {"/my.pac", "[::1]x", 403},
        {"/my.pac", "", 403},
        {"/my.pac", QByteArray(), 403},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE((row.path + " Host: " + row.host).toStdString());
        EXPECT_EQ(pacStatus(quint16(port), row.path, row.host), row.status);
    }
    ProxyConfHelper::stopPACServer();
}

class ConfTool : public ProxyFixture
{
};

// Checks the parser without running the tool: a row says whether the argument list is accepted,
// and the writes made from an accepted one follow at the end.
TEST_F(ConfTool, ArgumentTable)
{
    struct Row
    {
        QStringList arguments;
        bool accepted;
    };
    // Options must fit their mode: auto needs an http PAC address, global needs a port, and off
    // refuses one. Ports 0 and 65536 lie just outside the range. "manual" is the desktop's own
    // word for the setting and not a mode of this tool. A state to restore must have all its keys,
    // so one with the mode alone is refused.
    const Row rows[] = {
        {{"-v"}, true},
        {{"--print-state"}, true},
        {{"--mode", "off"}, true},
        {{"--mode", "off", "--network-service", "A", "--network-service", "B"}, true},
        {{"--mode", "auto", "--pac-url", "http://127.0.0.1:1089/proxy.pac"}, true},
        {{"--mode", "auto"}, false},
        {{"--mode", "auto", "--pac-url", "file:///etc/passwd"}, false},
        {{"--mode", "auto", "--pac-url", "http://x/'; rm -rf /"}, false},
        {{"--mode", "global", "--port", "1086"}, true},
        {{"--mode", "global", "--port", "1086", "--privoxy-port", "1087"}, true},
        {{"--mode", "global", "--port", "0"}, false},
        {{"--mode", "global", "--port", "65536"}, false},
        {{"--mode", "global", "--port", "1086", "--host", "evil.example"}, false},
        {{"--mode", "global", "--port", "1086", "--host", "::1"}, true},
        {{"--mode", "global"}, false},
        {{"--mode", "off", "--port", "1086"}, false},
        {{"--mode", "manual"}, false},
        {{"--port", "1086"}, false},
        {{"--mode", "restore", "--state",
          R"({"mode":"none","autoconfig-url":"''","socks-host":"''","socks-port":0,"http-host":"''","http-port":0,)"
          R"("https-host":"''","https-port":0})"},
         true},
        // Whatever the desktop held goes back: file PAC, user info, quotes, odd host text.
        {{"--mode", "restore", "--state",
          R"({"mode":"auto","autoconfig-url":"'file:///home/u/my proxy.pac'","socks-host":"'a b'","socks-port":1,)"
          R"("http-host":"\"it's\"","http-port":2,"https-host":"'x\\'y \\\\ 代理'","https-port":3})"},
         true},
        {{"--mode", "restore", "--state",
          R"({"mode":"manual","autoconfig-url":"'http://user:pw@pac.example/p.pac'","socks-host":"''","socks-port":0,)"
          R"("http-host":"''","http-port":0,"https-host":"''","https-port":0})"},
         true},
        // Not as gsettings prints a text: unquoted, a quote left open, a raw line break.
        {{"--mode", "restore", "--state",
          R"({"mode":"none","autoconfig-url":"x","socks-host":"''","socks-port":0,"http-host":"''","http-port":0,)"
          R"("https-host":"''","https-port":0})"},
         false},
        {{"--mode", "restore", "--state",
          R"({"mode":"none","autoconfig-url":"'a'b'","socks-host":"''","socks-port":0,"http-host":"''","http-port":0,)"
          R"("https-host":"''","https-port":0})"},
         false},
        {{"--mode", "restore", "--state",
          R"({"mode":"none","autoconfig-url":"'a\\'","socks-host":"''","socks-port":0,"http-host":"''","http-port":0,)"
          R"("https-host":"''","https-port":0})"},
         false},
        {{"--mode", "restore", "--state",
          R"({"mode":"none","autoconfig-url":"'a\nb'","socks-host":"''","socks-port":0,"http-host":"''","http-port":0,)"
          R"("https-host":"''","https-port":0})"},
         false},
        {{"--mode", "restore", "--state", "{\"mode\":\"none\"}"}, false},
        {{"--mode", "restore", "--state", "{\"mode\":\"evil\"}"}, false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.arguments.join(' ').toStdString());
        QString error;
        // The parser's message is printed when a row goes the wrong way, which tells which rule
        // took hold.
        EXPECT_EQ(ProxyConf::parse(row.arguments, &error).has_value(), row.accepted) << error.toStdString();
    }
    // The same arguments as an accepted row above, so the result holds a value when it is
    // dereferenced below. A null error pointer is allowed.
    const auto global = ProxyConf::parse({"--mode", "global", "--port", "1086", "--privoxy-port", "1087"}, nullptr);
    const QList<QStringList> writes = ProxyConf::gsettingsWrites(*global);
    // The mode is written last, so the desktop doesn't turn to the manual proxy while hosts and
    // ports still hold their old values.
    EXPECT_EQ(writes.last(), (QStringList{"set", "org.gnome.system.proxy", "mode", "'manual'"}));
    EXPECT_TRUE(writes.contains(QStringList{"set", "org.gnome.system.proxy.socks", "port", "1086"}));
    EXPECT_TRUE(writes.contains(QStringList{"set", "org.gnome.system.proxy.http", "port", "1087"}));
}

// Stand-ins for the system-proxy tool, each a small shell script.
QString writeTool(const QString &path, const QByteArray &body)
{
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write("#!/bin/sh\n" + body);
    // Closed before anyone runs it, because Linux refuses to execute a file that is still open for
    // writing. The owner's execute right is then added, which a newly created file lacks.
    file.close();
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return path;
}

TEST_F(ConfTool, AToolThatNeverFinishesIsAFailure)
{
    // With exec the sleep takes the shell's place, so ending the tool's process ends the sleep
    // itself and leaves no child behind.
    ProxyConfHelper::setToolPath(writeTool(home() + "/hangs", "exec sleep 600\n"));
    // Far below the 600 seconds of the sleep, so the helper must give up by itself. The timeout
    // and the path are static settings and would carry over into later tests, hence the last two
    // lines.
    ProxyConfHelper::setToolTimeoutMs(300);
    EXPECT_FALSE(ProxyConfHelper::disableProxy());
    // A tool that gave no result must not count as having changed the desktop.
    EXPECT_FALSE(ProxyConfHelper::changedDesktop());
    ASSERT_FALSE(notices.isEmpty());
    EXPECT_EQ(notices.last().title, ProxyTexts::text("The desktop proxy could not be changed."));
    // The version check runs the same hanging tool and has to treat the timeout as a wrong
    // version.
    EXPECT_FALSE(ProxyConfHelper::isVersionOk());
    ProxyConfHelper::setToolTimeoutMs(0);
    ProxyConfHelper::setToolPath(QString());
}

// The tool's version has to match what the client expects byte for byte: printf with another
// number fails, and so does echo with the right number, because of its line break.
TEST_F(ConfTool, VersionCheckAndInstall)
{
    const struct
    {
        const char *name;
        QByteArray body; // empty: no tool at all
        bool ok;
    } rows[] = {
        {"the client's own tool", {}, true},
        {"another version", "printf 1.3.1\n", false},
        {"a trailing line break", "echo 1.3.2\n", false},
        {"missing", {}, false},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        // Notices pile up over the rows, and the check at the end of the loop compares the whole
        // list.
        notices.clear();
        // Three cases: a row with a body gets a script under a name made from the row's hash, a
        // failing row without one gets a path where no file is, and the remaining row keeps the
        // real tool.
        QString path = QStringLiteral(VELTO_PROXY_CONF_TOOL);
        if (!row.body.isEmpty())
            path = writeTool(home() + "/tool-" + QString::number(qHash(QLatin1String(row.name))), row.body);
        else if (!row.ok)
            path = home() + "/no-such-tool";
        ProxyConfHelper::setToolPath(path);
        EXPECT_EQ(ProxyConfHelper::isVersionOk(), row.ok);
        EXPECT_EQ(ProxyConfHelper::install(), row.ok);
        // Exactly one notice for a bad tool although both isVersionOk and install were called, and
        // none for a good one.
        EXPECT_EQ(noticeTitles(), row.ok ? QStringList() : QStringList{ProxyTexts::text("The system-proxy tool is missing or out of date.")});
    }
    ProxyConfHelper::setToolPath(QString());
}

// The three settings are changed one after another, and each comparison sees all changes made so
// far.
TEST_F(ConfTool, TheHelperBuildsTheArgumentsOfEachMode)
{
    ProxySettings &s = ProxySettings::shared();
    s.setProxy4NetworkServices({"A", "B"});
    EXPECT_EQ(ProxyConfHelper::globalArguments(),
              (QStringList{"--mode", "global", "--port", "1086", "--network-service", "A", "--network-service", "B"}));
    // With automatic choice on, the services A and B are left out of the arguments although they
    // are still set.
    s.setAutoConfigureNetworkServices(true);
    // The local HTTP proxy being on doesn't yet add its port; that takes the follow-global setting
    // below as well.
    s.setLocalHttpOn(true);
    EXPECT_EQ(ProxyConfHelper::globalArguments(), (QStringList{"--mode", "global", "--port", "1086"}));
    s.setHttpFollowGlobal(true);
    EXPECT_EQ(ProxyConfHelper::globalArguments(),
              (QStringList{"--mode", "global", "--port", "1086", "--privoxy-port", "1087"}));
}

// The tool against GLib's keyfile settings backend in this test's home.
class ConfToolProgram : public ProxyFixture
{
protected:
    // Runs the real tool with an environment of its own, so this process's environment stays as it
    // was. XDG_CONFIG_HOME is set besides HOME because GLib prefers it; an inherited value would
    // lead to the user's own settings.
    QString run(const QStringList &arguments, int *status = nullptr)
    {
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("GSETTINGS_BACKEND", "keyfile");
        env.insert("HOME", home());
        env.insert("XDG_CONFIG_HOME", home() + "/.config");
        process.setProcessEnvironment(env);
        process.start(QStringLiteral(VELTO_PROXY_CONF_TOOL), arguments);
        process.waitForFinished(20000);
        if (status)
            *status = process.exitCode();
        return QString::fromUtf8(process.readAllStandardOutput());
    }
};

TEST_F(ConfToolProgram, SwitchesGnomeProxySettingsAndPutsThemBack)
{
    if (QStandardPaths::findExecutable("gsettings").isEmpty())
        GTEST_SKIP() << "gsettings is not installed";
    int status = -1;
    EXPECT_EQ(run({"-v"}, &status), QStringLiteral("1.3.2"));
    // The printed state is both the starting point to compare with and, further down, the argument
    // for restore, so the tool must be able to read back what it prints.
    const QString before = run({"--print-state"}, &status);
    ASSERT_EQ(status, 0);
    EXPECT_TRUE(before.contains(QLatin1String("\"mode\":\"none\""))) << before.toStdString();
    run({"--mode", "auto", "--pac-url", "http://127.0.0.1:1089/proxy.pac"}, &status);
    ASSERT_EQ(status, 0);
    const QString keyfile = readFile(home() + "/.config/glib-2.0/settings/keyfile");
    EXPECT_TRUE(keyfile.contains(QLatin1String("mode='auto'"))) << keyfile.toStdString();
    EXPECT_TRUE(keyfile.contains(QLatin1String("http://127.0.0.1:1089/proxy.pac")));
    run({"--mode", "global", "--port", "1086"}, &status);
    EXPECT_TRUE(run({"--print-state"}).contains(QLatin1String("\"socks-port\":1086")));
    // Restored after both auto and global mode have written values, so PAC address, hosts and
    // ports have to go back as well as the mode. The text is trimmed for the argument, while the
    // comparison after it uses the untrimmed output.
    run({"--mode", "restore", "--state", before.trimmed()}, &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(run({"--print-state"}), before);
    // A port that is no number ends with exit status 2, told apart from the 0 of a run that
    // worked.
    run({"--mode", "global", "--port", "x"}, &status);
    EXPECT_EQ(status, 2);
}

TEST(ProxyReaders, PingLinesRatesAndVersions)
{
    // The average is the second of the values split by slashes, here 23.456. The line begins with
    // "round-trip" or "rtt" depending on the system's ping, so both forms are read; an empty line
    // gives no value.
    EXPECT_EQ(PingServers::averageFromPingLine("round-trip min/avg/max/stddev = 12.345/23.456/34.567/1.234 ms"), 23.456);
    EXPECT_EQ(PingServers::averageFromPingLine("rtt min/avg/max/mdev = 0.051/0.051/0.051/0.000 ms"), 0.051);
    EXPECT_FALSE(PingServers::averageFromPingLine(""));
    // A whole number keeps one decimal, and other values keep the digits they have.
    EXPECT_EQ(PingServers::latencyText(10.0), QStringLiteral("10.0"));
    EXPECT_EQ(PingServers::latencyText(23.456), QStringLiteral("23.456"));

    // Input is in bytes per second. 10.23 is just under 0.01 KB and shows as 0 instead of being
    // rounded up, while 150 / 1024 = 0.146 shows as 0.15. Decimals shrink as the number grows: two
    // for 1.00, one for 100.0, none for 999.
    const struct
    {
        float x;
        const char *text;
    } rates[] = {{0, "0 KB/s"},         {10.23f, "0 KB/s"},       {10.24f, "0.01 KB/s"}, {1023, "1.00 KB/s"},
                 {102400, "100.0 KB/s"}, {999 * 1024, "999 KB/s"}, {1048576, "1.00 MB/s"}, {150, "0.15 KB/s"}};
    for (const auto &row : rates)
        EXPECT_EQ(rateText(row.x), QString::fromLatin1(row.text)) << row.x;
    // In /proc/net/dev the first number after the name is bytes received and the ninth bytes sent,
    // so eth0 has 1000 in and 100 out. lo and tun0 are left out, which gives the size of 2 below;
    // tunnelled traffic would otherwise be counted twice.
    const QByteArray dev = "Inter-|   Receive\n face |bytes\n"
                           "    lo: 900 1 0 0 0 0 0 0 900 1 0 0 0 0 0 0\n"
                           "  eth0: 1000 1 0 0 0 0 0 0 100 1 0 0 0 0 0 0\n"
                           "  wlan0: 2000 1 0 0 0 0 0 0 50 1 0 0 0 0 0 0\n"
                           "  tun0: 5000 1 0 0 0 0 0 0 5000 1 0 0 0 0 0 0\n";
    const auto before = NetWorkMonitor::parseProcNetDev(dev);
    EXPECT_EQ(before.size(), 2);
    auto after = before;
    // Over one second the two interfaces send 100 + 50 = 150 bytes, shown as 0.15 KB/s, and
    // receive 4096, shown as 4.00 KB/s.
    after["eth0"].sent += 100;
    after["wlan0"].sent += 50;
    after["eth0"].received += 4096;
    const auto [up, down] = NetWorkMonitor::rates(before, after, 1.0);
    EXPECT_EQ(rateText(up), QStringLiteral("0.15 KB/s"));
    EXPECT_EQ(rateText(down), QStringLiteral("4.00 KB/s"));

    using V = VersionChecker::Versions;
    // Numbers are compared part by part, so 1.10.0 is newer than 1.9.9, and 1.2 equals 1.2.0. With
    // equal versions any other build counts as new, even the lower 29 against 30. A higher version
    // wins whatever its build.
    const struct
    {
        V local, remote;
        bool newVersion;
        const char *title;
    } versions[] = {{{"1.4.4-R8", "30"}, {"1.4.4-R8", "30"}, false, "已是最新版本！"},
                    {{"1.4.4-R8", "30"}, {"1.4.4-R8", "29"}, true, "软件有更新！"},
                    {{"1.4.4-R8", "30"}, {"1.4.5-R1", "1"}, true, "软件有更新！"},
                    {{"1.10.0-R1", "1"}, {"1.9.9-R1", "1"}, false, "已是最新版本！"},
                    {{"2.0.0-R1", "1"}, {"1.5.0-R1", "1"}, false, "已是最新版本！"},
                    {{"1.2-R1", "1"}, {"1.2.0-R1", "1"}, false, "已是最新版本！"}};
    for (const auto &row : versions) {
        const QVariantMap result = VersionChecker::compare(row.local, row.remote);
        EXPECT_EQ(result.value("newVersion").toBool(), row.newVersion) << row.remote.shortVersion.toStdString();
        EXPECT_EQ(result.value("Title").toString(), QString::fromUtf8(row.title));
    }
    // No remote version at all stands for a failed download and gets the title for a network
    // error.
    EXPECT_EQ(VersionChecker::compare({"1", "1"}, std::nullopt).value("Title").toString(), QStringLiteral("网络错误"));
    EXPECT_EQ(VersionChecker::compare({"1.4.4-R8", "30"}, V{"1.4.5-R1", "2"}).value("SubTitle").toString(),
              QStringLiteral("新版本为 1.4.5-R1 build 2\n当前版本 1.4.4-R8 build 30"));
    // Reading stops at the first "-", so the R8 suffix takes no part in the comparison.
    EXPECT_EQ(VersionChecker::versionParts("1.4.4-R8"), (QList<int>{1, 4, 4}));
    EXPECT_EQ(VersionChecker::versionParts("2-beta"), QList<int>{2});
    EXPECT_TRUE(VersionChecker::readPlist(
        "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleShortVersionString</key><string>1.2</string>"
        "<key>CFBundleVersion</key><string>7</string></dict></plist>"));
    // An error page sent in place of the plist gives no versions, which compare then treats like a
    // failed download.
    EXPECT_FALSE(VersionChecker::readPlist("<html>404</html>"));
}

} // namespace
