#include "PACUtils.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>

#include "AtomicFile.h"
#include "LimitedDownload.h"
#include "ProxyLog.h"
#include "ProxyPaths.h"
#include "ProxySettings.h"
#include "ProxyTexts.h"
#include "SubstringWatch.h"
#include "UserNotice.h"

namespace {

QString rules(const char *name) { return ProxyPaths::rulesFolder() + QLatin1String(name); }

std::optional<QString> readText(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return QString::fromUtf8(file.readAll());
}

bool writeText(const QString &path, const QString &text)
{
    return AtomicFile::write(path, text.toUtf8(), 0644, nullptr, 0755);
}

bool prepareRulesFolder()
{
    const QString folder = ProxyPaths::rulesFolder();
    if (!QFileInfo::exists(folder)) {
        const QString legacy = ProxyPaths::legacyRulesFolder();
        if (QFileInfo(legacy).isDir())
            QDir().rename(legacy, folder.chopped(1));
        else if (!QDir().mkpath(folder))
            return false;
    }
    const struct
    {
        const char *file;
        const char *resource;
    } files[] = {{"gfwlist.txt", ":/proxy/gfwlist.txt"},
                 {"user-rule.txt", ":/proxy/user-rule.txt"},
                 {"chn.acl", ":/proxy/chn.acl"},
                 {"backchn.acl", ":/proxy/backchn.acl"},
                 {"gfwlist.acl", ":/proxy/gfwlist.acl"}};
    for (const auto &f : files) {
        const QString path = folder + QLatin1String(f.file);
        if (QFileInfo::exists(path))
            continue;
        QFile resource(QLatin1String(f.resource));
        if (!resource.open(QIODevice::ReadOnly) || !AtomicFile::write(path, resource.readAll(), 0644, nullptr, 0755))
            return false;
    }
    return true;
}

} // namespace

namespace PACRules {

QString pacFile() { return rules("gfwlist.js"); }
QString userRuleFile() { return rules("user-rule.txt"); }
QString gfwListFile() { return rules("gfwlist.txt"); }

QStringList splitLines(const QString &text)
{
    static const QRegularExpression separators(QStringLiteral("\\R"));
    return text.split(separators);
}

QStringList ruleLines(const QStringList &lines)
{
    QStringList kept;
    for (const QString &line : lines)
        if (!line.isEmpty() && !line.startsWith(QLatin1Char('!')) && !line.startsWith(QLatin1Char('[')))
            kept << line;
    return kept;
}

QString aclPattern(const QString &rule)
{
    QString pattern;
    if (rule.startsWith(QLatin1String("@@")))
        pattern = QString(rule).remove(QStringLiteral("@@"));
    else if (rule.startsWith(QLatin1String("||")))
        pattern = QString(rule).remove(QStringLiteral("||"));
    else
        return QString();
    pattern = pattern.split(QLatin1Char('.')).join(QStringLiteral("\\."));
    return pattern.replace(QStringLiteral("*\\."), QStringLiteral("^(.*\\.)?"));
}

bool looksLikeAcl(const QString &text)
{
    return text.contains(QLatin1String("[proxy_all]")) || text.contains(QLatin1String("[bypass_all]")) ||
           text.contains(QLatin1String("[proxy_list]")) || text.contains(QLatin1String("[bypass_list]")) ||
           text.contains(QLatin1String("[white_list]")) || text.contains(QLatin1String("[black_list]")) ||
           text.contains(QLatin1String("[reject_all]")) || text.contains(QLatin1String("[accept_all]"));
}

} // namespace PACRules

void PACRules::appendAclLines(QString &white, QString &gfw, const QStringList &userRuleLines)
{
    struct Line
    {
        QString pattern;
        bool exception;
    };
    QList<Line> lines;
    QStringList patterns;
    for (const QString &rule : ruleLines(userRuleLines)) {
        const QString pattern = aclPattern(rule);
        if (pattern.isEmpty())
            continue;
        lines.append({pattern, rule.startsWith(QLatin1String("@@"))});
        patterns << pattern;
    }
    // Whether each file already holds a pattern, the lines appended before
    // included, without searching the whole file again for each rule.
    const SubstringWatch watch(patterns);
    SubstringWatch::Text inWhite = watch.text(), inGfw = watch.text();
    watch.read(inWhite, white);
    watch.read(inGfw, gfw);
    for (qsizetype i = 0; i < lines.size(); ++i) {
        QString &target = lines.at(i).exception ? white : gfw;
        SubstringWatch::Text &seen = lines.at(i).exception ? inWhite : inGfw;
        if (watch.holds(seen, i))
            continue;
        QString added;
        if (!target.isEmpty() && !target.endsWith(QLatin1Char('\n')))
            added += QLatin1Char('\n');
        added += lines.at(i).pattern + QStringLiteral("$\n");
        target += added;
        watch.read(seen, added);
    }
}

void WriteGFWListACL(const QStringList &userRuleLines)
{
    auto gfw = readText(rules("gfwlist.acl"));
    auto white = readText(rules("chn.acl"));
    if (!gfw || !white)
        return;
    PACRules::appendAclLines(*white, *gfw, userRuleLines);
    if (!writeText(rules("chn.acl"), *white))
        return;
    writeText(rules("gfwlist.acl"), *gfw);
}

bool GeneratePACFile()
{
    if (!prepareRulesFolder()) {
        qCWarning(lcProxy) << "the rules folder could not be prepared";
        return false;
    }
    const int port = ProxySettings::shared().socks5ListenPort();
    const auto list = readText(PACRules::gfwListFile());
    if (!list) {
        qCWarning(lcProxy) << "Not found gfwlist.txt";
        return false;
    }
    QByteArray compact;
    for (QChar c : *list)
        if ((c.isLetterOrNumber() && c.unicode() < 128) || c == QLatin1Char('+') || c == QLatin1Char('/') || c == QLatin1Char('='))
            compact.append(char(c.unicode()));
    const auto decoded = QByteArray::fromBase64Encoding(compact, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return false;
    QStringList lines = PACRules::splitLines(QString::fromUtf8(*decoded));
    if (const auto user = readText(PACRules::userRuleFile())) {
        const QStringList userLines = PACRules::splitLines(*user);
        WriteGFWListACL(userLines);
        lines = userLines + lines;
    } else {
        qCWarning(lcProxy) << "Not found user-rule.txt";
    }
    QJsonArray array;
    for (const QString &rule : PACRules::ruleLines(lines))
        array.append(rule);
    QFile templateFile(QStringLiteral(":/proxy/abp.js"));
    if (!templateFile.open(QIODevice::ReadOnly))
        return false;
    QString script = QString::fromUtf8(templateFile.readAll());
    script.replace(QStringLiteral("__RULES__"), QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Indented)));
    script.replace(QStringLiteral("__SOCKS5PORT__"), QString::number(port));
    return writeText(PACRules::pacFile(), script);
}

void RefreshPACFile()
{
    ProxySettings &settings = ProxySettings::shared();
    bool needed = false;
    const int now = settings.socks5ListenPort();
    if (now != settings.socks5ListenPortOld()) {
        settings.setSocks5ListenPortOld(now);
        needed = true;
    }
    if (!QFileInfo(ProxyPaths::rulesFolder()).isDir() ||
        (!QFileInfo::exists(rules("chn.acl")) && !QFileInfo::exists(rules("backchn.acl"))))
        needed = true;
    if (needed && !GeneratePACFile())
        qCWarning(lcProxy) << "GeneratePACFile failed!";
}

void DownloadGFWList()
{
    QDir().mkpath(ProxyPaths::rulesFolder());
    const QString address = ProxySettings::shared().gfwListUrl();
    LimitedDownload::get(address, {}, nullptr, [](const LimitedDownload::Result &result) {
        QByteArray compact = result.body.simplified().replace(' ', "");
        const bool isList = result.ok && !compact.isEmpty() &&
                            QByteArray::fromBase64Encoding(compact, QByteArray::AbortOnBase64DecodingErrors).decodingStatus ==
                                QByteArray::Base64DecodingStatus::Ok;
        if (!isList) {
            qCWarning(lcProxy).noquote() << "GFW list download failed:" << (result.ok ? QStringLiteral("not a rule list") : result.error);
            UserNotice::deliver(ProxyTexts::text("Failed to download latest GFW List."), QString(),
                                result.ok ? ProxyTexts::text("The downloaded file is not a rule list; nothing was changed.")
                                          : result.error);
            return;
        }
        if (!writeText(PACRules::gfwListFile(), QString::fromUtf8(result.body)))
            return;
        if (GeneratePACFile())
            UserNotice::deliver(ProxyTexts::text("PAC has been updated by latest GFW List."));
    });
}

void DownloadACLLists()
{
    QDir().mkpath(ProxyPaths::rulesFolder());
    const struct
    {
        QString address;
        const char *file;
    } lists[] = {{ProxySettings::shared().aclWhiteListUrl(), "chn.acl"},
                 {ProxySettings::shared().aclAutoListUrl(), "gfwlist.acl"}};
    for (const auto &list : lists) {
        const QString file = rules(list.file);
        LimitedDownload::get(list.address, {}, nullptr, [file](const LimitedDownload::Result &result) {
            const QString text = QString::fromUtf8(result.body);
            if (!result.ok || !PACRules::looksLikeAcl(text)) {
                UserNotice::deliver(ProxyTexts::text("Failed to download the white list."), QString(),
                                    result.ok ? ProxyTexts::text("The downloaded file is not a rule list; nothing was changed.")
                                              : result.error);
                return;
            }
            if (!writeText(file, text))
                return;
            if (GeneratePACFile())
                UserNotice::deliver(ProxyTexts::text("White List update succeed."));
        });
    }
}
