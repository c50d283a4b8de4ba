/*
 * Holds the names that posters and observers of a broadcast share; inline gives the whole program
 * one object for each.
 */
#pragma once

#include <QString>

// The broadcasts of the proxy client (default notification centre).
inline const QString NOTIFY_FOUND_SS_URL = QStringLiteral("NOTIFY_FOUND_SS_URL");
inline const QString NOTIFY_INVALIDE_QR = QStringLiteral("NOTIFY_INVALIDE_QR");
inline const QString NOTIFY_SERVER_PROFILES_CHANGED = QStringLiteral("NOTIFY_SERVER_PROFILES_CHANGED");
inline const QString NOTIFY_ADV_CONF_CHANGED = QStringLiteral("NOTIFY_ADV_CONF_CHANGED");
inline const QString NOTIFY_HTTP_CONF_CHANGED = QStringLiteral("NOTIFY_HTTP_CONF_CHANGED");
// ProxyPreferencesController::ok() posts this after the new choice of services is stored and
// synced.
inline const QString NOTIFY_ADV_PROXY_CONF_CHANGED = QStringLiteral("NOTIFY_ADV_PROXY_CONF_CHANGED");
