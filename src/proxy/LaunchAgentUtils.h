#pragma once

#include <QString>

#include "AgentControl.h"

// Runs the local SOCKS5 proxy (Debian's ss-local) and the HTTP proxy
// (Debian's privoxy) for the user. For each it writes a unit file and a
// configuration file; a change is found by comparing SHA-1 digests of each
// file before and after writing, so unchanged files cause no reload. Values
// written into the files and command lines are checked first: listen
// addresses are IP literals (loopback unless the user allowed others),
// ports 1-65535, the ACL one of the three known files. Main thread.
namespace LaunchAgentUtils {
AgentProgram ssLocalAgentProgram();
AgentProgram privoxyAgentProgram();
// Program paths (Debian's, or set by tests).
QString ssLocalProgram();
QString privoxyProgram();
void setProgramsForTesting(const QString &ssLocal, const QString &privoxy);
// The privoxy configuration text for the current settings; empty when an
// address or port is not acceptable.
QString privoxyConfigText();
// Why the settings cannot be used, or empty.
QString checkListenSettings();
} // namespace LaunchAgentUtils

bool WriteSSLocalAgentPlist();
bool WritePrivoxyAgentPlist();
bool WritePrivoxyConfig();
void DeletePrivoxyConfig();
bool StartSSLocalAgent();
bool StopSSLocalAgent();
bool ReloadSSLocalAgent();
bool StartPrivoxyAgent();
bool StopPrivoxyAgent();
bool ReloadPrivoxyAgent();
void RefreshSSLocalAgent();
void RefreshPrivoxyAgent();
