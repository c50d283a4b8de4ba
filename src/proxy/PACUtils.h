#pragma once

#include <QString>
#include <QStringList>

// The rule files of the proxy client in the rules folder (~/.Corvalis/): the
// GFW list (base64 of an Adblock Plus rule list), the user rules, the PAC
// script generated from both and the three ACL files of the local proxy.
// Main thread.

// Prepares the folder, regenerates the PAC file and appends the user rules
// to the ACL files; true when the PAC file was written.
bool GeneratePACFile();
// GeneratePACFile only when the SOCKS5 port changed or the files are missing.
void RefreshPACFile();
void WriteGFWListACL(const QStringList &userRuleLines);
// Downloads the lists named in the settings (http(s), size-limited); a
// failed download or a body that is not a rule list changes nothing and
// tells the user.
void DownloadGFWList();
void DownloadACLLists();

namespace PACRules {
// The rule lines of a text: not empty, not "!" comments, not "[" headers.
QStringList ruleLines(const QStringList &lines);
// Splits at every line separator.
QStringList splitLines(const QString &text);
// The ACL pattern of an "@@" or "||" rule; empty for any other rule.
QString aclPattern(const QString &rule);
// Appends to the white-list and GFW ACL texts the line of each "@@" and
// "||" user rule, in order, unless the text it goes to already holds its
// pattern anywhere (the lines appended before included).
void appendAclLines(QString &white, QString &gfw, const QStringList &userRuleLines);
// True when the text reads as an ss-local ACL file.
bool looksLikeAcl(const QString &text);
QString pacFile();
QString userRuleFile();
QString gfwListFile();
} // namespace PACRules
