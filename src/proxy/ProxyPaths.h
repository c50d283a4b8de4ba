#pragma once

#include <QString>

// Where the proxy client keeps its files. Every path follows the
// environment at each call ($HOME and the XDG folders), so a test that
// points them at a temporary home gets its own tree.
//   rules folder  ~/.Corvalis/                 user rules, GFW list, PAC file, ACL files
//   agent folder  ~/.local/share/velto/proxy/  ss-local and privoxy configuration
//   state folder  ~/.local/state/velto/        ss-local.log, privoxy.log; the records of
//                                              the running local proxies and of the desktop's
//                                              proxy settings before the client changed them
//   unit folder   ~/.config/systemd/user/      the two systemd user units
namespace ProxyPaths {
QString home();
QString rulesFolder();
QString legacyRulesFolder();
QString agentFolder();
QString logFolder();
QString stateFolder();
QString unitFolder();
QString ssLocalConfig();
QString privoxyConfig();
QString ssLocalLog();
QString privoxyLog();
QString ssLocalUnit();
QString privoxyUnit();
// The desktop's proxy settings as they were before this user's client first
// changed them; there while they are not put back.
QString desktopProxyRecord();
// What the client started for an agent label ("velto-ss-local.pid").
QString agentRecord(const QString &label);
} // namespace ProxyPaths
