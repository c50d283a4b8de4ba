#pragma once

#include <QString>

// Where the proxy client keeps its files. Every path follows the
// environment at each call ($HOME and the XDG folders), so a test that
// points them at a temporary home gets its own tree.
//   rules folder  ~/.Corvalis/                 user rules, GFW list, PAC file, ACL files
//   agent folder  ~/.local/share/velto/proxy/  ss-local and privoxy configuration
//   log folder    ~/.local/state/velto/        ss-local.log, privoxy.log
//   unit folder   ~/.config/systemd/user/      the two systemd user units
namespace ProxyPaths {
QString home();
QString rulesFolder();
QString legacyRulesFolder();
QString agentFolder();
QString logFolder();
QString unitFolder();
QString ssLocalConfig();
QString privoxyConfig();
QString ssLocalLog();
QString privoxyLog();
QString ssLocalUnit();
QString privoxyUnit();
} // namespace ProxyPaths
